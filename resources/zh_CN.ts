<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>AST</name>
    <message>
        <source>Device id cannot be greater than 46999</source>
        <translation>设备号不能大于 46999</translation>
    </message>
    <message>
        <source>Symbol [%1] already defined in current scope</source>
        <translation>符号 [%1] 已在当前作用域中定义</translation>
    </message>
    <message>
        <source>Function %1 has already defined in library</source>
        <translation>函数 %1 已在函数库中定义</translation>
    </message>
    <message>
        <source>Function %1 is already defined</source>
        <translation>函数 %1 已定义</translation>
    </message>
    <message>
        <source>Program object refused: not a program object (bad magic number)</source>
        <translation>程序对象被拒绝：不是程序对象（魔数错误）</translation>
    </message>
    <message>
        <source>Program object refused: format version %1 is not supported</source>
        <translation>程序对象被拒绝：不支持格式版本 %1</translation>
    </message>
    <message>
        <source>Program object damaged: the program was discarded</source>
        <translation>程序对象已损坏：程序已丢弃</translation>
    </message>
    <message>
        <source>Wrong device defination</source>
        <translation>设备定义错误</translation>
    </message>
    <message>
        <source>Error occured at line %1: %2.</source>
        <translation>第%1行发生错误：%2。</translation>
    </message>
    <message>
        <source>Error occured at line %1 in file %2: %3.</source>
        <translation>文件%2中第%1行发生错误：%3。</translation>
    </message>
    <message>
        <source>Failed to find function %1</source>
        <translation>无法找到函数%1</translation>
    </message>
    <message>
        <source>Failed to find call %1</source>
        <translation>无法找到调用%1</translation>
    </message>
    <message>
        <source>Online Event: Device 0:%1:0 online</source>
        <translation>上线事件：设备 0:%1:0 上线</translation>
    </message>
    <message>
        <source>Offline Event: Device 0:%1:0 offline</source>
        <translation>离线事件：设备 0:%1:0 离线</translation>
    </message>
    <message>
        <source>Device 0:%1:0 error event occured</source>
        <translation>设备 0:%1:0 发生错误事件</translation>
    </message>
    <message>
        <source>got socket data: device is 0:%1:0 and data is %2</source>
        <translation>收到套接字数据：设备为 0:%1:0，数据为 %2</translation>
    </message>
    <message>
        <source>Device 0:%1:0 received more than %2 bytes at once; %3 bytes were dropped</source>
        <translation>设备 0:%1:0 一次收到超过 %2 字节；已丢弃 %3 字节</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the program was behind; %2 datagrams (%3 bytes) were dropped</source>
        <translation>设备 0:%1:0：程序处理不及；已丢弃 %2 个数据报（%3 字节）</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the peer left %2 bytes unsent, more than %3; connection closed</source>
        <translation>设备 0:%1:0：对端未取走 %2 字节，超过 %3；连接已关闭</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the WebSocket peer sent a frame that is not masked; connection closed</source>
        <translation>设备 0:%1:0：WebSocket 对端发送了未加掩码的帧；连接已关闭</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the WebSocket peer sent a frame length with its top bit set; connection closed</source>
        <translation>设备 0:%1:0：WebSocket 对端发送的帧长度最高位为 1；连接已关闭</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the WebSocket peer sent a message over %2 bytes; connection closed</source>
        <translation>设备 0:%1:0：WebSocket 对端发送的消息超过 %2 字节；连接已关闭</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the WebSocket peer sent a message in more than %2 frames; connection closed</source>
        <translation>设备 0:%1:0：WebSocket 对端发送的消息超过 %2 个帧；连接已关闭</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the WebSocket connection was closed with code 1009, a message too big (%2)</source>
        <translation>设备 0:%1:0：WebSocket 连接以代码 1009 关闭，消息过大（%2）</translation>
    </message>
    <message>
        <source>Device 0:%1:0: the program sent faster than the connection takes; %2 sends (%3 bytes) were dropped</source>
        <translation>设备 0:%1:0：程序发送快于连接所能取走；已丢弃 %2 次发送（%3 字节）</translation>
    </message>
    <message>
        <source>%1: the program sent faster than the sends are made; %2 sends (%3 bytes) were dropped</source>
        <translation>%1：程序发送快于发送所能完成；已丢弃 %2 次发送（%3 字节）</translation>
    </message>
    <message>
        <source>%1: %2 sends (%3 bytes) to devices that did not answer were dropped, the last to %4</source>
        <translation>%1：设备未应答，已丢弃发往它的 %2 次发送（%3 字节），最后一个为 %4</translation>
    </message>
    <message>
        <source>%1: the runtime ends; %2 sends (%3 bytes) not made yet were given up</source>
        <translation>%1：运行时结束；已放弃尚未完成的 %2 次发送（%3 字节）</translation>
    </message>
</context>
<context>
    <name>Array</name>
    <message>
        <source>Array size cannot be negative</source>
        <translation>数组大小不能为负数</translation>
    </message>
</context>
<context>
    <name>ArrayExpression</name>
    <message>
        <source>Wrong array expression</source>
        <translation>数组表达式错误</translation>
    </message>
    <message>
        <source>Wrong array index</source>
        <translation>数组下标错误</translation>
    </message>
</context>
<context>
    <name>AssignStatement</name>
    <message>
        <source>Reassign value to const data. Assignment will be ignored.</source>
        <translation>对常量重新赋值，赋值将被忽略。</translation>
    </message>
</context>
<context>
    <name>BNotExpression</name>
    <message>
        <source>Wrong bnot expression</source>
        <translation>错误的按位取反表达式</translation>
    </message>
</context>
<context>
    <name>BasicType</name>
    <message>
        <source>Wrong data type</source>
        <translation>数据类型错误</translation>
    </message>
</context>
<context>
    <name>BlockItemDefStatement</name>
    <message>
        <source>Wrong storage type defination</source>
        <translation>存储类型定义错误</translation>
    </message>
    <message>
        <source>Wrong block variable defination</source>
        <translation>块变量定义错误</translation>
    </message>
    <message>
        <source>Wrong block variable storage type defination</source>
        <translation>块变量存储类型定义错误</translation>
    </message>
    <message>
        <source>Stack variable cannot have storage type</source>
        <translation>栈变量不能有存储类型</translation>
    </message>
    <message>
        <source>Wrong block variable type defination</source>
        <translation>块变量类型定义错误</translation>
    </message>
    <message>
        <source>Wrong array defination</source>
        <translation>数组定义错误</translation>
    </message>
    <message>
        <source>Wrong value defination</source>
        <translation>值定义错误</translation>
    </message>
    <message>
        <source>Wrong defination</source>
        <translation>定义错误</translation>
    </message>
</context>
<context>
    <name>ButtonEventHandler</name>
    <message>
        <source>Wrong hold time</source>
        <translation>HOLD 时间错误</translation>
    </message>
</context>
<context>
    <name>ButtonPropertyFunc</name>
    <message>
        <source>Argument count of button_property function is too less</source>
        <translation>button_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of button_property function is not valid</source>
        <translation>button_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Property name argument of button_property function is not valid</source>
        <translation>button_property 函数的属性名参数无效</translation>
    </message>
</context>
<context>
    <name>ButtonStatePropertyFunc</name>
    <message>
        <source>Argument count of button_state_property function is too less</source>
        <translation>button_state_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of button_state_property function is not valid</source>
        <translation>button_state_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Property name argument of button_state_property function is not valid</source>
        <translation>button_state_property 函数的属性名参数无效</translation>
    </message>
</context>
<context>
    <name>CalcExpression</name>
    <message>
        <source>Wrong expression</source>
        <translation>表达式错误</translation>
    </message>
</context>
<context>
    <name>CallRoutine</name>
    <message>
        <source>Call %1 not run: calls nested too deeply</source>
        <translation>调用 %1 未执行：调用嵌套过深</translation>
    </message>
</context>
<context>
    <name>CombineDeviceFunc</name>
    <message>
        <source>Combined device must contain virtual device</source>
        <translation>绑定的设备中必须包含虚拟设备</translation>
    </message>
    <message>
        <source>combine_devices</source>
        <translation>绑定设备</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Network status tester</source>
        <translation>网络状态测试工具</translation>
    </message>
    <message>
        <source>destination address</source>
        <translation>目标地址</translation>
    </message>
    <message>
        <source>destination port</source>
        <translation>目标端口</translation>
    </message>
    <message>
        <source>message to send</source>
        <translation>要发送的消息</translation>
    </message>
    <message>
        <source>Set used socket type</source>
        <translation>设置使用的套接字类型</translation>
    </message>
    <message>
        <source>tcp udp</source>
        <translation>tcp udp</translation>
    </message>
    <message>
        <source>Set frequency of socket sending</source>
        <translation>设置套接字发送频率</translation>
    </message>
    <message>
        <source>[xx] ms</source>
        <translation>[xx] 毫秒</translation>
    </message>
    <message>
        <source>Use incremental number as message for testing</source>
        <translation>使用递增数字作为测试消息</translation>
    </message>
    <message>
        <source>Wrong usage, use -h for help</source>
        <translation>用法错误，使用 -h 查看帮助</translation>
    </message>
    <message>
        <source>Wrong destination address specified</source>
        <translation>指定的目标地址错误</translation>
    </message>
    <message>
        <source>Wrong destination port specified</source>
        <translation>指定的目标端口错误</translation>
    </message>
</context>
<context>
    <name>CompareStringFunc</name>
    <message>
        <source>compare_string</source>
        <translation>字符串比较</translation>
    </message>
</context>
<context>
    <name>CompilerDriver</name>
    <message>
        <source>Failed to write %1.</source>
        <translation>无法写入%1。</translation>
    </message>
</context>
<context>
    <name>ConnectionManager</name>
    <message>
        <source>connected by %1</source>
        <translation>来自 %1 的连接</translation>
    </message>
    <message>
        <source>File size is 0.</source>
        <translation>文件大小为 0。</translation>
    </message>
    <message>
        <source>Filename is empty.</source>
        <translation>文件名为空。</translation>
    </message>
    <message>
        <source>Begin to receive file %1. File size: %2 bytes.</source>
        <translation>开始接收文件 %1。文件大小：%2 字节。</translation>
    </message>
    <message>
        <source>Start receive file.</source>
        <translation>开始接收文件。</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>打开文件失败</translation>
    </message>
    <message>
        <source>Failed to receive file</source>
        <translation>接收文件失败</translation>
    </message>
    <message>
        <source>File has been transfered successfully.</source>
        <translation>文件传输成功。</translation>
    </message>
    <message>
        <source>%1 sent no keep-alive for %2 s: connection closed</source>
        <translation>%1 已 %2 秒未发送保活：连接已关闭</translation>
    </message>
    <message>
        <source>Upload refused: %1 could not be opened: %2</source>
        <translation>上传被拒绝：%1 无法打开：%2</translation>
    </message>
    <message>
        <source>Upload refused: the received file could not be written: %1</source>
        <translation>上传被拒绝：收到的文件无法写入：%1</translation>
    </message>
    <message>
        <source>Upload refused: the file is incomplete or its digest does not match</source>
        <translation>上传被拒绝：文件不完整或其摘要不符</translation>
    </message>
</context>
<context>
    <name>ConsoleLog</name>
    <message>
        <source>%1 lines of the log could not be written to the console</source>
        <translation>控制台未能写出 %1 行日志</translation>
    </message>
</context>
<context>
    <name>ContainerCallFunc</name>
    <message>
        <source>Argument count of container_call function is too less</source>
        <translation>container_call 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of container_call function is not valid</source>
        <translation>container_call 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Channel code argument of container_call function is not valid</source>
        <translation>container_call 函数的通道号参数无效</translation>
    </message>
</context>
<context>
    <name>CosValueFunc</name>
    <message>
        <source>Too less cos function arguments</source>
        <translation>cos 函数参数太少</translation>
    </message>
    <message>
        <source>Too many cos function arguments</source>
        <translation>cos 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong cos function argument</source>
        <translation>cos 函数参数错误</translation>
    </message>
</context>
<context>
    <name>CreateLevelStatement</name>
    <message>
        <source>Failed to find variable name %1 in create_level statement</source>
        <translation>create_level 语句中找不到变量名 %1</translation>
    </message>
    <message>
        <source>Name %1 in create_level statement cannot be const value</source>
        <translation>create_level 语句中的名称 %1 不能是常量</translation>
    </message>
    <message>
        <source>Wrong level code expression</source>
        <translation>错误的电平代码表达式</translation>
    </message>
    <message>
        <source>Failed to find variable %1</source>
        <translation>找不到变量 %1</translation>
    </message>
</context>
<context>
    <name>DecExpression</name>
    <message>
        <source>Wrong -- expression</source>
        <translation>错误的 -- 表达式</translation>
    </message>
    <message>
        <source>Variable %1 is not defined</source>
        <translation>变量 %1 未定义</translation>
    </message>
    <message>
        <source>Failed to find variable %1</source>
        <translation>找不到变量 %1</translation>
    </message>
</context>
<context>
    <name>AddressHoldings</name>
    <message>
        <source>Descriptors run short: %1, which holds the most connections (%2), makes way for other addresses</source>
        <translation>描述符不足：连接最多的 %1（%2 个）为其他地址让出连接</translation>
    </message>
</context>
<context>
    <name>DescriptorReserve</name>
    <message>
        <source>Descriptor limit %1 raised to the hard limit %2</source>
        <translation>描述符上限 %1 已提高到硬上限 %2</translation>
    </message>
    <message>
        <source>Descriptor limit %1 (hard limit %2)</source>
        <translation>描述符上限 %1（硬上限 %2）</translation>
    </message>
    <message>
        <source>%1 refuses connections: fewer than %2 of its %3 descriptors would be left</source>
        <translation>%1 拒绝连接：%3 个描述符中剩余的将少于 %2 个</translation>
    </message>
</context>
<context>
    <name>DevChan</name>
    <message>
        <source>Channel code cannot be less than 0</source>
        <translation>通道号不能小于 0</translation>
    </message>
</context>
<context>
    <name>DevLev</name>
    <message>
        <source>level code cannot be less than 0</source>
        <translation>电平号不能小于 0</translation>
    </message>
</context>
<context>
    <name>Device</name>
    <message>
        <source>Device id cannot be less than 0</source>
        <translation>设备号不能小于 0</translation>
    </message>
    <message>
        <source>Device port id cannot be negative</source>
        <translation>设备端口号不能为负数</translation>
    </message>
    <message>
        <source>Device system number cannot be negative</source>
        <translation>设备系统号不能为负数</translation>
    </message>
</context>
<context>
    <name>DeviceExpr</name>
    <message>
        <source>Symbol [%1] not defined</source>
        <translation>符号 [%1] 未定义</translation>
    </message>
</context>
<context>
    <name>DeviceListener</name>
    <message>
        <source>[%1:%2:%3]got port data: %4</source>
        <translation>[%1:%2:%3]获得端口数据: %4</translation>
    </message>
    <message>
        <source>got push event: [5001:18:%1, %2]</source>
        <translation>发生push事件： [5001:18:%1, %2]</translation>
    </message>
    <message>
        <source>got release event: [5001:18:%1, %2]</source>
        <translation>发生release事件： [5001:18:%1, %2]</translation>
    </message>
</context>
<context>
    <name>DeviceManager</name>
    <message>
        <source>send device command: device id is %1, port number is %2 and sended data is %3</source>
        <translation>发送设备命令：设备号为 %1，端口号为 %2，发送的数据为 %3</translation>
    </message>
    <message>
        <source>send port command: port number is %1 and sended data is %2</source>
        <translation>发送端口命令：端口号为 %1，发送的数据为 %2</translation>
    </message>
    <message>
        <source>set level value: device ID is %1, level code is %2 and level value is %3</source>
        <translation>设置电平值：设备号为 %1，电平代码为 %2，电平值为 %3</translation>
    </message>
    <message>
        <source>[%1:%2:%3]send device command: %4</source>
        <translation>[%1:%2:%3]发送设备命令：%4</translation>
    </message>
    <message>
        <source>[%1:%2:%3]send port command: %4</source>
        <translation>[%1:%2:%3]发送端口命令：%4</translation>
    </message>
    <message>
        <source>Off relay: %1</source>
        <translation>关闭继电器：%1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]Off relay: %4</source>
        <translation>[%1:%2:%3]关闭继电器：%4</translation>
    </message>
    <message>
        <source>On relay: %1</source>
        <translation>打开继电器：%1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]On relay: %4</source>
        <translation>[%1:%2:%3]打开继电器：%4</translation>
    </message>
    <message>
        <source>Pulse relay: %1</source>
        <translation>脉冲继电器：%1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]Pulse relay: %4</source>
        <translation>[%1:%2:%3]脉冲继电器：%4</translation>
    </message>
    <message>
        <source>To relay: %1</source>
        <translation>保持继电器：%1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]To relay: %4</source>
        <translation>[%1:%2:%3]保持继电器：%4</translation>
    </message>
    <message>
        <source>IO %1 output high</source>
        <translation>IO %1 输出高电平</translation>
    </message>
    <message>
        <source>[%1:%2:%3]IO %4 output high</source>
        <translation>[%1:%2:%3]IO %4 输出高电平</translation>
    </message>
    <message>
        <source>IO %1 output low</source>
        <translation>IO %1 输出低电平</translation>
    </message>
    <message>
        <source>[%1:%2:%3]IO %4 output low</source>
        <translation>[%1:%2:%3]IO %4 输出低电平</translation>
    </message>
    <message>
        <source>Pulse IO %1</source>
        <translation>脉冲 IO %1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]Pulse IO %4</source>
        <translation>[%1:%2:%3]脉冲 IO %4</translation>
    </message>
    <message>
        <source>To IO %1</source>
        <translation>保持 IO %1</translation>
    </message>
    <message>
        <source>[%1:%2:%3]To IO %4</source>
        <translation>[%1:%2:%3]保持 IO %4</translation>
    </message>
    <message>
        <source>IR%1 output ir code %2</source>
        <translation>红外%1 输出红外码 %2</translation>
    </message>
    <message>
        <source>[%1:%2:%3]IR%4 output ir code %5</source>
        <translation>[%1:%2:%3]红外%4 输出红外码 %5</translation>
    </message>
    <message>
        <source>IR%1 pulse ir code %2</source>
        <translation>红外%1 脉冲红外码 %2</translation>
    </message>
    <message>
        <source>[%1:%2:%3]IR%4 pulse ir code %5</source>
        <translation>[%1:%2:%3]红外%4 脉冲红外码 %5</translation>
    </message>
    <message>
        <source>IR%1 to ir code %2</source>
        <translation>红外%1 保持红外码 %2</translation>
    </message>
    <message>
        <source>[%1:%2:%3]IR%4 to ir code %5</source>
        <translation>[%1:%2:%3]红外%4 保持红外码 %5</translation>
    </message>
    <message>
        <source>send socket command: port number is %1 and sended data is %2</source>
        <translation>发送套接字命令：端口号为 %1，发送的数据为 %2</translation>
    </message>
    <message>
        <source>send socket command: nothing sent on port %1, as no datagram has come to it yet</source>
        <translation>发送套接字命令：端口 %1 尚未收到任何数据报，未发送任何内容</translation>
    </message>
</context>
<context>
    <name>DoPushFunc</name>
    <message>
        <source>do_push</source>
        <translation>按压</translation>
    </message>
</context>
<context>
    <name>ExecManager</name>
    <message>
        <source>Program object %1 is not a regular file: the runtime runs without a program</source>
        <translation>程序对象 %1 不是普通文件：运行时在没有程序的情况下运行</translation>
    </message>
    <message>
        <source>Network started.</source>
        <translation>网络已启动。</translation>
    </message>
    <message>
        <source>Online Event: 5001:%1:0</source>
        <translation>上线事件：5001:%1:0</translation>
    </message>
    <message>
        <source>Starting master device program...</source>
        <translation>正在启动主机程序...</translation>
    </message>
    <message>
        <source>Master device program started.</source>
        <translation>主机程序已启动。</translation>
    </message>
    <message>
        <source>Master device program exited.</source>
        <translation>主机程序已退出。</translation>
    </message>
    <message>
        <source>Master device program exited with code %1.</source>
        <translation>主机程序已退出，退出码为 %1。</translation>
    </message>
    <message>
        <source>Master program crashed.</source>
        <translation>主机程序已崩溃。</translation>
    </message>
    <message>
        <source>Failed to start master device program %1.</source>
        <translation>启动主机程序%1失败。</translation>
    </message>
    <message>
        <source>Failed to find program %1.</source>
        <translation>无法找到程序%1。</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>Program object %1 could not be opened: %2</source>
        <translation>无法打开程序对象 %1：%2</translation>
    </message>
    <message>
        <source>Program object %1 could not be read: %2</source>
        <translation>无法读取程序对象 %1：%2</translation>
    </message>
    <message>
        <source>Program object %1 could not be read: it changed while it was read</source>
        <translation>无法读取程序对象 %1：读取期间文件发生了变化</translation>
    </message>
</context>
<context>
    <name>ExpValueFunc</name>
    <message>
        <source>Too less exp_value function arguments</source>
        <translation>exp_value 函数参数太少</translation>
    </message>
    <message>
        <source>Too many exp_value function arguments</source>
        <translation>exp_value 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong exp_value function argument</source>
        <translation>exp_value 函数参数错误</translation>
    </message>
</context>
<context>
    <name>FToAFunc</name>
    <message>
        <source>Too less atoi function arguments</source>
        <translation>atoi 函数参数太少</translation>
    </message>
    <message>
        <source>Too many atoi function arguments</source>
        <translation>atoi 函数参数太多</translation>
    </message>
</context>
<context>
    <name>FindStringFunc</name>
    <message>
        <source>find_string</source>
        <translation>字符串查找</translation>
    </message>
    <message>
        <source>Too less find_string function arguments</source>
        <translation>find_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many find_string function arguments</source>
        <translation>find_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of find_string function</source>
        <translation>find_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>ForStatement</name>
    <message>
        <source>Wrong for condition</source>
        <translation>FOR 条件错误</translation>
    </message>
</context>
<context>
    <name>FormatFunc</name>
    <message>
        <source>Too less arguments for format function</source>
        <translation>format 函数参数太少</translation>
    </message>
    <message>
        <source>Too many arguments for format function</source>
        <translation>format 函数参数太多</translation>
    </message>
    <message>
        <source>Illegal format string</source>
        <translation>非法的格式字符串</translation>
    </message>
    <message>
        <source>Wrong data to format</source>
        <translation>要格式化的数据错误</translation>
    </message>
</context>
<context>
    <name>FuncCallExpression</name>
    <message>
        <source>Function %1 has no return value</source>
        <translation>函数 %1 没有返回值</translation>
    </message>
</context>
<context>
    <name>Function</name>
    <message>
        <source>Function %1 not called: calls nested too deeply</source>
        <translation>函数 %1 未调用：调用嵌套过深</translation>
    </message>
</context>
<context>
    <name>GetBufferCharFunc</name>
    <message>
        <source>Too less get_buffer_char function arguments</source>
        <translation>get_buffer_char 函数参数太少</translation>
    </message>
    <message>
        <source>Too many get_buffer_char function arguments</source>
        <translation>get_buffer_char 函数参数太多</translation>
    </message>
    <message>
        <source>argument of get_buffer_char function is error</source>
        <translation>get_buffer_char 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>GetBufferStringFunc</name>
    <message>
        <source>Too less get_buffer_string function arguments</source>
        <translation>get_buffer_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many get_buffer_string function arguments</source>
        <translation>get_buffer_string 函数参数太多</translation>
    </message>
    <message>
        <source>argument of get_buffer_string function is error</source>
        <translation>get_buffer_string 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>HexToIFunc</name>
    <message>
        <source>Too less atoi function arguments</source>
        <translation>atoi 函数参数太少</translation>
    </message>
    <message>
        <source>Too many atoi function arguments</source>
        <translation>atoi 函数参数太多</translation>
    </message>
    <message>
        <source>argument of atoi function is error</source>
        <translation>atoi 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>HoldSubEventHandler</name>
    <message>
        <source>Wrong hold time</source>
        <translation>HOLD 时间错误</translation>
    </message>
</context>
<context>
    <name>HttpListener</name>
    <message>
        <source>The web server</source>
        <translation>网页服务器</translation>
    </message>
</context>
<context>
    <name>IToAFunc</name>
    <message>
        <source>Too less itoa function arguments</source>
        <translation>itoa 函数参数太少</translation>
    </message>
    <message>
        <source>Too many itoa function arguments</source>
        <translation>itoa 函数参数太多</translation>
    </message>
</context>
<context>
    <name>IToHexFunc</name>
    <message>
        <source>Too less atoi function arguments</source>
        <translation>atoi 函数参数太少</translation>
    </message>
    <message>
        <source>Too many atoi function arguments</source>
        <translation>atoi 函数参数太多</translation>
    </message>
</context>
<context>
    <name>IfStatement</name>
    <message>
        <source>Wrong if condition</source>
        <translation>IF 条件错误</translation>
    </message>
</context>
<context>
    <name>IncExpression</name>
    <message>
        <source>Wrong ++ expression</source>
        <translation>错误的 ++ 表达式</translation>
    </message>
    <message>
        <source>Variable %1 is not defined</source>
        <translation>变量 %1 未定义</translation>
    </message>
    <message>
        <source>Failed to find variable %1</source>
        <translation>找不到变量 %1</translation>
    </message>
</context>
<context>
    <name>IpClientCloseFunc</name>
    <message>
        <source>ip_client_close</source>
        <translation>关闭客户端</translation>
    </message>
    <message>
        <source>Wrong ip_client_close port</source>
        <translation>ip_client_close 端口错误</translation>
    </message>
</context>
<context>
    <name>IpServerOpenFunc</name>
    <message>
        <source>ip_server_open</source>
        <translation>打开服务器</translation>
    </message>
    <message>
        <source>ip_server_open function local port is not valid</source>
        <translation>ip_server_open 函数本地端口无效</translation>
    </message>
    <message>
        <source>ip_server_open function server port is not valid</source>
        <translation>ip_server_open 函数服务器端口无效</translation>
    </message>
    <message>
        <source>ip_server_open function protocol is not valid</source>
        <translation>ip_server_open 函数协议无效</translation>
    </message>
</context>
<context>
    <name>LeftStringFunc</name>
    <message>
        <source>Too less left_string function arguments</source>
        <translation>left_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many left_string function arguments</source>
        <translation>left_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of left_string function</source>
        <translation>left_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>LengthArrayFunc</name>
    <message>
        <source>length_array</source>
        <translation>数组长度</translation>
    </message>
    <message>
        <source>Too less length_array function arguments</source>
        <translation>length_array 函数参数太少</translation>
    </message>
    <message>
        <source>Too many length_array function arguments</source>
        <translation>length_array 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong length_array function argument</source>
        <translation>length_array 函数参数错误</translation>
    </message>
</context>
<context>
    <name>LengthStringFunc</name>
    <message>
        <source>length_string</source>
        <translation>字符串长度</translation>
    </message>
    <message>
        <source>Too less length_string function arguments</source>
        <translation>length_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many length_string function arguments</source>
        <translation>length_string 函数参数太多</translation>
    </message>
</context>
<context>
    <name>Log10ValueFunc</name>
    <message>
        <source>Too less log_value function arguments</source>
        <translation>log_value 函数参数太少</translation>
    </message>
    <message>
        <source>Too many log_value function arguments</source>
        <translation>log_value 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong log_value function argument</source>
        <translation>log_value 函数参数错误</translation>
    </message>
</context>
<context>
    <name>LogValueFunc</name>
    <message>
        <source>Too less log_value function arguments</source>
        <translation>log_value 函数参数太少</translation>
    </message>
    <message>
        <source>Too many log_value function arguments</source>
        <translation>log_value 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong log_value function argument</source>
        <translation>log_value 函数参数错误</translation>
    </message>
</context>
<context>
    <name>LowerStringFunc</name>
    <message>
        <source>lower_string</source>
        <translation>小写字符串</translation>
    </message>
    <message>
        <source>Too less lower_string function arguments</source>
        <translation>lower_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many lower_string function arguments</source>
        <translation>lower_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of lower_string function</source>
        <translation>lower_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>MainApplication</name>
    <message>
        <source>Central controller program.</source>
        <translation>中控主机程序。</translation>
    </message>
    <message>
        <source>Object file full path</source>
        <translation>目标文件完整路径</translation>
    </message>
    <message>
        <source>Error:%1</source>
        <translation>错误:%1</translation>
    </message>
    <message>
        <source>Warning:%1</source>
        <translation>警告:%1</translation>
    </message>
    <message>
        <source>Failed to listen on port 80</source>
        <translation>无法监听 80 端口</translation>
    </message>
    <message>
        <source>Ended in order %1 ms after the order</source>
        <translation>已按序结束，距结束指令 %1 毫秒</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Master Device Emulator</source>
        <translation>主机设备模拟器</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>型号：</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>开始(&amp;S)</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>停止(&amp;S)</translation>
    </message>
    <message>
        <source>Warning:</source>
        <translation>警告：</translation>
    </message>
    <message>
        <source>Error:</source>
        <translation>错误：</translation>
    </message>
</context>
<context>
    <name>MaxLengthArrayFunc</name>
    <message>
        <source>Too less max_length_array function arguments</source>
        <translation>max_length_array 函数参数太少</translation>
    </message>
    <message>
        <source>Too many max_length_array function arguments</source>
        <translation>max_length_array 函数参数太多</translation>
    </message>
</context>
<context>
    <name>MaxLengthStringFunc</name>
    <message>
        <source>Too less max_length_string function arguments</source>
        <translation>max_length_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many max_length_string function arguments</source>
        <translation>max_length_string 函数参数太多</translation>
    </message>
</context>
<context>
    <name>MaxValueFunc</name>
    <message>
        <source>max_value</source>
        <translation>最大值</translation>
    </message>
</context>
<context>
    <name>MidStringFunc</name>
    <message>
        <source>Too less mid_string function arguments</source>
        <translation>mid_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many mid_string function arguments</source>
        <translation>mid_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of mid_string function</source>
        <translation>mid_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>MinValueFunc</name>
    <message>
        <source>min_value</source>
        <translation>最小值</translation>
    </message>
</context>
<context>
    <name>NetworkManager</name>
    <message>
        <source>%1 of %2 monitoring tools had not taken their last notices %3 ms after the order to end: given up</source>
        <translation>%2 个监控工具中有 %1 个在结束指令后 %3 毫秒仍未收完最后的通知：已放弃</translation>
    </message>
    <message>
        <source>The runtime %1 was not replaced: its folder could not be synced (%2); the old runtime is put back</source>
        <translation>运行程序 %1 未被替换：其文件夹无法同步（%2）；已恢复旧的运行程序</translation>
    </message>
    <message>
        <source>Listened controllers not stored: nothing changes (%1)</source>
        <translation>监听的控制器未保存：没有任何改变（%1）</translation>
    </message>
    <message>
        <source>Set system number</source>
        <translation>设置系统号</translation>
    </message>
    <message>
        <source>System number %1 refused: a system number is 1 or more</source>
        <translation>系统号 %1 被拒绝：系统号至少为 1</translation>
    </message>
    <message>
        <source>System number %1 not stored: the controller keeps number %2 (%3)</source>
        <translation>系统号 %1 未保存：控制器保持系统号 %2（%3）</translation>
    </message>
    <message>
        <source>Network settings not stored: nothing changes and the controller does not reboot (%1)</source>
        <translation>网络设置未保存：没有任何更改，控制器不重启（%1）</translation>
    </message>
    <message>
        <source>MAC address %1 not stored: the controller keeps its MAC (%2)</source>
        <translation>MAC 地址 %1 未保存：控制器保持原 MAC（%2）</translation>
    </message>
    <message>
        <source>Listened controllers not stored: they are listened to until the runtime ends (%1)</source>
        <translation>监听的控制器未保存：在运行时结束前仍被监听（%1）</translation>
    </message>
    <message>
        <source>Online Event: 5001:%1:%2</source>
        <translation>上线事件：5001:%1:%2</translation>
    </message>
    <message>
        <source>Reboot device</source>
        <translation>重启设备</translation>
    </message>
    <message>
        <source>The runtime %1 is not in the working folder %2: the uploaded file replaces nothing.</source>
        <translation>运行程序 %1 不在工作目录 %2 中：上传的文件未替换任何程序。</translation>
    </message>
    <message>
        <source>Failed to replace the runtime %1.</source>
        <translation>替换运行程序 %1 失败。</translation>
    </message>
    <message>
        <source>Listened controllers are limited to %1: %2 more addresses refused, from %3 on</source>
        <translation>监听的控制器最多 %1 个：另有 %2 个地址被拒绝，从 %3 起</translation>
    </message>
    <message>
        <source>Listened controllers: %1 texts that are no IPv4 or IPv6 address refused, from %2 on</source>
        <translation>监听的控制器：%1 条不是 IPv4 或 IPv6 地址的文本被拒绝，从 %2 起</translation>
    </message>
    <message>
        <source>Failed to replace the runtime %1: %2</source>
        <translation>替换运行程序 %1 失败：%2</translation>
    </message>
    <message>
        <source>The runtime %1 was replaced, but its folder could not be synced: %2</source>
        <translation>运行程序 %1 已替换，但其文件夹无法同步：%2</translation>
    </message>
</context>
<context>
    <name>NumberBoolExpression</name>
    <message>
        <source>Wrong bool expression</source>
        <translation>错误的布尔表达式</translation>
    </message>
</context>
<context>
    <name>PagePropertyFunc</name>
    <message>
        <source>Device argument of page_property function is not valid</source>
        <translation>page_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Page name argument of page_property function is not valid</source>
        <translation>page_property 函数的页面名参数无效</translation>
    </message>
    <message>
        <source>Property name argument of page_property function is not valid</source>
        <translation>page_property 函数的属性名参数无效</translation>
    </message>
</context>
<context>
    <name>PanelQuery</name>
    <message>
        <source>A panel query nested %1 deep was not sent and gives its empty answer: at most %2 queries wait inside one another</source>
        <translation>嵌套 %1 层的面板查询未发送，返回空结果：最多 %2 个查询可以相互嵌套等待</translation>
    </message>
</context>
<context>
    <name>PortTestClientWorker</name>
    <message>
        <source>Port test: no descriptor to spare for a connection to %1:%2</source>
        <translation>端口测试：没有可用的描述符用于连接 %1:%2</translation>
    </message>
</context>
<context>
    <name>PortTestTcpServerWorker</name>
    <message>
        <source>The port test's TCP server</source>
        <translation>端口测试的 TCP 服务器</translation>
    </message>
</context>
<context>
    <name>PortTestUdpServerWorker</name>
    <message>
        <source>Port test: no descriptor to spare for a UDP server on port %1</source>
        <translation>端口测试：没有可用的描述符用于端口 %1 上的 UDP 服务器</translation>
    </message>
</context>
<context>
    <name>PortManager</name>
    <message>
        <source>Warning: Wrong port number was referred.</source>
        <translation>警告：引用了错误的端口号。</translation>
    </message>
    <message>
        <source>Error: Too large IR number called.</source>
        <translation>错误：调用的红外编号过大。</translation>
    </message>
    <message>
        <source>Warning: Failed to open IR file corresponding with port %1.</source>
        <translation>警告：无法打开端口 %1 对应的红外文件。</translation>
    </message>
    <message>
        <source>Error: Wrong serial port port number in send_string statement.</source>
        <translation>错误：send_string 语句中的串口端口号错误。</translation>
    </message>
    <message>
        <source>Error: Wrong port status queried.</source>
        <translation>错误：查询的端口状态错误。</translation>
    </message>
    <message>
        <source>set baud</source>
        <translation>设置波特率</translation>
    </message>
    <message>
        <source>Error: Unknown command &quot;%1&quot;</source>
        <translation>错误：未知命令 "%1"</translation>
    </message>
    <message>
        <source>485 enable</source>
        <translation>启用 485</translation>
    </message>
    <message>
        <source>485 disable</source>
        <translation>禁用 485</translation>
    </message>
    <message>
        <source>Warning: Serial port protocol unset. Default to RS232.</source>
        <translation>警告：未设置串口协议，默认使用 RS232。</translation>
    </message>
    <message>
        <source>Error: Wrong serial port setting command.</source>
        <translation>错误：串口设置命令错误。</translation>
    </message>
    <message>
        <source>Error: Wrong serial port baudrate setting.</source>
        <translation>错误：串口波特率设置错误。</translation>
    </message>
    <message>
        <source>Warning: Wrong serial port parity setting.</source>
        <translation>警告：串口校验位设置错误。</translation>
    </message>
    <message>
        <source>send port command: port number is %1 and sended data is %2</source>
        <translation>发送端口命令：端口号为 %1，发送的数据为 %2</translation>
    </message>
    <message>
        <source>On relay: %1</source>
        <translation>打开继电器：%1</translation>
    </message>
    <message>
        <source>Off relay: %1</source>
        <translation>关闭继电器：%1</translation>
    </message>
    <message>
        <source>Pulse relay: %1</source>
        <translation>脉冲继电器：%1</translation>
    </message>
    <message>
        <source>To relay: %1</source>
        <translation>保持继电器：%1</translation>
    </message>
    <message>
        <source>IR%1 output ir code %2</source>
        <translation>红外%1 输出红外码 %2</translation>
    </message>
    <message>
        <source>IR%1 pulse ir code %2</source>
        <translation>红外%1 脉冲红外码 %2</translation>
    </message>
    <message>
        <source>IR%1 to ir code %2</source>
        <translation>红外%1 保持红外码 %2</translation>
    </message>
    <message>
        <source>IO %1 output low</source>
        <translation>IO %1 输出低电平</translation>
    </message>
    <message>
        <source>IO %1 output high</source>
        <translation>IO %1 输出高电平</translation>
    </message>
    <message>
        <source>Pulse IO %1</source>
        <translation>脉冲 IO %1</translation>
    </message>
    <message>
        <source>To IO %1</source>
        <translation>保持 IO %1</translation>
    </message>
</context>
<context>
    <name>PowerValueFunc</name>
    <message>
        <source>Too less power_value function arguments</source>
        <translation>power_value 函数参数太少</translation>
    </message>
    <message>
        <source>Two many power_value function arguments</source>
        <translation>power_value 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong power_value function argument</source>
        <translation>power_value 函数参数错误</translation>
    </message>
</context>
<context>
    <name>Preprocesser</name>
    <message>
        <source>Wrong directive at line %1.</source>
        <translation>行%1处指令有误。</translation>
    </message>
    <message>
        <source>Wrong directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处指令有误。</translation>
    </message>
    <message>
        <source>Wrong define directive at line %1.</source>
        <translation>行%1处define指令有误。</translation>
    </message>
    <message>
        <source>Wrong define directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处define指令有误。</translation>
    </message>
    <message>
        <source>Wrong else directive at line %1.</source>
        <translation>行%1处else指令有误。</translation>
    </message>
    <message>
        <source>Wrong else directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处else指令有误。</translation>
    </message>
    <message>
        <source>Wrong end_if directive at line %1.</source>
        <translation>行%1处end_if指令有误。</translation>
    </message>
    <message>
        <source>Wrong end_if directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处end_if指令有误。</translation>
    </message>
    <message>
        <source>WARNING at line %1: %2</source>
        <translation>行%1有警告: %2</translation>
    </message>
    <message>
        <source>WARNING at line %1 in file %2: %3</source>
        <translation>文件%2中行%1有警告: %3</translation>
    </message>
    <message>
        <source>Pre-processor syntax error at line %1</source>
        <translation>行%1处预处理语法错误</translation>
    </message>
    <message>
        <source>Wrong disable_warning directive at line %1.</source>
        <translation>行%1处disable_warning指令有误。</translation>
    </message>
    <message>
        <source>Wrong disable_warning directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处disable_warning指令有误。</translation>
    </message>
    <message>
        <source>Wrong #include directive at line %1.</source>
        <translation>行%1处#include指令有误。</translation>
    </message>
    <message>
        <source>Wrong #include directive at line %1 in file %2.</source>
        <translation>文件%2中行%1处#include指令有误。</translation>
    </message>
    <message>
        <source>Failed to open include file %1.</source>
        <translation>无法打开包含文件%1。</translation>
    </message>
    <message>
        <source>Failed to open include file %1 in file %2.</source>
        <translation>文件%2中无法打开包含文件%1。</translation>
    </message>
    <message>
        <source>Include files nested too deeply</source>
        <translation>包含文件嵌套过深</translation>
    </message>
    <message>
        <source>Unterminated comment at line %1.</source>
        <translation>行%1处注释未终止。</translation>
    </message>
    <message>
        <source>Unterminated comment in file %1 at line %2.</source>
        <translation>文件%1中在行%2处注释未终止。</translation>
    </message>
    <message>
        <source>Failed to read line %1</source>
        <translation>无法读取行%1</translation>
    </message>
    <message>
        <source>Failed to read line %1 in file %2.</source>
        <translation>无法读取文件%2中的行%1。</translation>
    </message>
    <message>
        <source>Unfinished preprocessor conditions</source>
        <translation>预处理条件未终止</translation>
    </message>
    <message>
        <source>Unfinished preprocessor conditions in file %1.</source>
        <translation>文件%1中预处理条件未终止。</translation>
    </message>
    <message>
        <source>Line too long after substitution at line %1.</source>
        <translation>行%1替换后过长。</translation>
    </message>
    <message>
        <source>Line too long after substitution at line %1 in file %2.</source>
        <translation>文件%2中行%1替换后过长。</translation>
    </message>
</context>
<context>
    <name>ProgramPeers</name>
    <message>
        <source>A server of the program</source>
        <translation>程序的服务器</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Comparing two devices is always false: compare their NUMBER fields</source>
        <translation>比较两个设备的结果总是假：请比较它们的 NUMBER 字段</translation>
    </message>
    <message>
        <source>Device id less than 0 is not valid</source>
        <translation>设备号小于 0 无效</translation>
    </message>
    <message>
        <source>Devcie port less than 1 is not valid</source>
        <translation>设备端口小于 1 无效</translation>
    </message>
    <message>
        <source>Device system number less than 0 is not valid</source>
        <translation>设备系统号小于 0 无效</translation>
    </message>
    <message>
        <source>Call %1 is already defined</source>
        <translation>调用 %1 已定义</translation>
    </message>
    <message>
        <source>Wrong device defination</source>
        <translation>设备定义错误</translation>
    </message>
    <message>
        <source>Initial value cannot be empty</source>
        <translation>初始值不能为空</translation>
    </message>
    <message>
        <source>Converting array to value</source>
        <translation>正在将数组转换为值</translation>
    </message>
    <message>
        <source>Wrong value defination</source>
        <translation>值定义错误</translation>
    </message>
    <message>
        <source>Too many elements in initializer</source>
        <translation>初始化列表中的元素过多</translation>
    </message>
    <message>
        <source>Divided by 0</source>
        <translation>除数为 0</translation>
    </message>
    <message>
        <source>Wrong ++ expression</source>
        <translation>错误的 ++ 表达式</translation>
    </message>
    <message>
        <source>Programming language compiler for master device of central controller.</source>
        <translation>中控主机编程语言编译器。</translation>
    </message>
    <message>
        <source>Source file full path.</source>
        <translation>源文件完整路径。</translation>
    </message>
    <message>
        <source>only preprocess file</source>
        <translation>仅预处理文件</translation>
    </message>
    <message>
        <source>Build with source code</source>
        <translation>生成源文件</translation>
    </message>
    <message>
        <source>Build source with password</source>
        <translation>源文件启用密码</translation>
    </message>
    <message>
        <source>password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>No file to compile.</source>
        <translation>没有要编译的文件。</translation>
    </message>
    <message>
        <source>File %1 not exist</source>
        <translation>文件%1不存在</translation>
    </message>
    <message>
        <source>Failed to open file %1.</source>
        <translation>无法打开文件%1.</translation>
    </message>
    <message>
        <source>Failed to create src file.</source>
        <translation>无法创建源文件。</translation>
    </message>
    <message>
        <source>Failed to archive file %1.</source>
        <translation>归档文件%1失败。</translation>
    </message>
    <message>
        <source>unterminated comment</source>
        <translation>未终止的注释</translation>
    </message>
    <message>
        <source>Unterminated string</source>
        <translation>字符串未终止</translation>
    </message>
    <message>
        <source>Block left open at the end of the include file</source>
        <translation>包含文件结束时代码块未闭合</translation>
    </message>
    <message>
        <source>Failed to open %1.</source>
        <translation>无法打开%1。</translation>
    </message>
    <message>
        <source>Error occured at line %1: %2.</source>
        <translation>第%1行发生错误：%2。</translation>
    </message>
    <message>
        <source>Error occured at line %1 in file %2: %3.</source>
        <translation>文件%2中第%1行发生错误：%3。</translation>
    </message>
    <message>
        <source>Warning at line %1: %2.</source>
        <translation>行%1有警告: %2。</translation>
    </message>
    <message>
        <source>Failed to create temporary file.</source>
        <translation>无法创建临时文件。</translation>
    </message>
    <message>
        <source>Wrong storage type defination</source>
        <translation>存储类型定义错误</translation>
    </message>
    <message>
        <source>Wrong value type defination</source>
        <translation>值类型定义错误</translation>
    </message>
    <message>
        <source>Syntax error</source>
        <translation>语法错误</translation>
    </message>
    <message>
        <source>Wrong array defination</source>
        <translation>数组定义错误</translation>
    </message>
    <message>
        <source>Wrong defination</source>
        <translation>定义错误</translation>
    </message>
    <message>
        <source>Array [%1] must have an initializer if bounds are not specified</source>
        <translation>未指定大小的数组 [%1] 必须有初始值</translation>
    </message>
    <message>
        <source>Failed to find type</source>
        <translation>找不到类型</translation>
    </message>
    <message>
        <source>Wrong device expression</source>
        <translation>设备表达式错误</translation>
    </message>
    <message>
        <source>Combined device must contain virtual device</source>
        <translation>组合设备必须包含虚拟设备</translation>
    </message>
    <message>
        <source>Invalid button defination</source>
        <translation>按钮定义无效</translation>
    </message>
    <message>
        <source>Invalid button channel code</source>
        <translation>按钮通道号无效</translation>
    </message>
    <message>
        <source>Too many channels in exclusive group</source>
        <translation>互斥组中的通道过多</translation>
    </message>
    <message>
        <source>Button list is not valid</source>
        <translation>按钮列表无效</translation>
    </message>
    <message>
        <source>Invalid button definition</source>
        <translation>按钮定义无效</translation>
    </message>
    <message>
        <source>Cannot create exclusive</source>
        <translation>无法创建互斥</translation>
    </message>
    <message>
        <source>Cannot create exlusive condition when device is not same</source>
        <translation>设备不同时无法创建互斥条件</translation>
    </message>
    <message>
        <source>Cannot create exclusive condition</source>
        <translation>无法创建互斥条件</translation>
    </message>
    <message>
        <source>Cannot create range exclusive</source>
        <translation>无法创建范围互斥</translation>
    </message>
    <message>
        <source>Cannot create exclusive condition when device is not same</source>
        <translation>设备不同时无法创建互斥条件</translation>
    </message>
    <message>
        <source>Exclusive condition is not valid</source>
        <translation>互斥条件无效</translation>
    </message>
    <message>
        <source>Cannot create exclusive conditon when device is not same</source>
        <translation>设备不同时无法创建互斥条件</translation>
    </message>
    <message>
        <source>Wrong exclusive defination</source>
        <translation>互斥定义错误</translation>
    </message>
    <message>
        <source>Symbol [%1] not defined</source>
        <translation>符号 [%1] 未定义</translation>
    </message>
    <message>
        <source>Wrong struct expression</source>
        <translation>结构表达式错误</translation>
    </message>
    <message>
        <source>Variable [%1] is not a struct type</source>
        <translation>变量 [%1] 不是结构类型</translation>
    </message>
    <message>
        <source>Symbol [%1] is not a member of struct [%2]</source>
        <translation>符号 [%1] 不是结构 [%2] 的成员</translation>
    </message>
    <message>
        <source>Wrong struct item name</source>
        <translation>结构成员名错误</translation>
    </message>
    <message>
        <source>Failed to find variable %1</source>
        <translation>找不到变量 %1</translation>
    </message>
    <message>
        <source>Wrong left expression in %1 calculation</source>
        <translation>%1 运算的左侧表达式错误</translation>
    </message>
    <message>
        <source>Wrong right expression in %1 calculation</source>
        <translation>%1 运算的右侧表达式错误</translation>
    </message>
    <message>
        <source>Wrong bool expression</source>
        <translation>错误的布尔表达式</translation>
    </message>
    <message>
        <source>Device id cannot be negative</source>
        <translation>设备号不能为负数</translation>
    </message>
    <message>
        <source>Device port cannot be negative</source>
        <translation>设备端口不能为负数</translation>
    </message>
    <message>
        <source>Device system number cannot be negative</source>
        <translation>设备系统号不能为负数</translation>
    </message>
    <message>
        <source>Wrong device definition</source>
        <translation>设备定义错误</translation>
    </message>
    <message>
        <source>Wrong mod calculation</source>
        <translation>取模运算错误</translation>
    </message>
    <message>
        <source>Mod by zero</source>
        <translation>对 0 取模</translation>
    </message>
    <message>
        <source>Wrong array index in function return type</source>
        <translation>函数返回类型中的数组下标错误</translation>
    </message>
    <message>
        <source>Wrong function return type</source>
        <translation>函数返回类型错误</translation>
    </message>
    <message>
        <source>Wrong function argument type</source>
        <translation>函数参数类型错误</translation>
    </message>
    <message>
        <source>Argument name cannot be empty</source>
        <translation>参数名不能为空</translation>
    </message>
    <message>
        <source>Wrong argument defination</source>
        <translation>参数定义错误</translation>
    </message>
    <message>
        <source>Function name is empty</source>
        <translation>函数名为空</translation>
    </message>
    <message>
        <source>Call routine name is empty</source>
        <translation>调用例程名为空</translation>
    </message>
    <message>
        <source>Function name is invalid</source>
        <translation>函数名无效</translation>
    </message>
    <message>
        <source>Call name is invalid</source>
        <translation>调用名无效</translation>
    </message>
    <message>
        <source>Cannot have constant on left hand side of assignment</source>
        <translation>赋值左侧不能是常量</translation>
    </message>
    <message>
        <source>Converting STRING type to %1</source>
        <translation>正在将 STRING 类型转换为 %1</translation>
    </message>
    <message>
        <source>Struct [%1] does not have item name [%2]</source>
        <translation>结构 [%1] 没有成员 [%2]</translation>
    </message>
    <message>
        <source>Wrong if condition</source>
        <translation>IF 条件错误</translation>
    </message>
    <message>
        <source>Wrong wait time expression</source>
        <translation>等待时间表达式错误</translation>
    </message>
    <message>
        <source>Expected type [numeric for &lt;expr&gt; of WAIT &lt;expr&gt;] but found [string]</source>
        <translation>期望类型 [WAIT &lt;expr&gt; 的 &lt;expr&gt; 为数值] 但得到 [字符串]</translation>
    </message>
    <message>
        <source>[&lt;expr&gt; of WAIT &lt;expr&gt;] has [%1] dimensions but at most [0] dimensions allowed</source>
        <translation>[WAIT &lt;expr&gt; 的 &lt;expr&gt;] 有 [%1] 维，但最多允许 [0] 维</translation>
    </message>
    <message>
        <source>Wrong device expression in create_level expression</source>
        <translation>create_level 表达式中的设备表达式错误</translation>
    </message>
    <message>
        <source>Wrong level code expression in create_level expression</source>
        <translation>create_level 表达式中的电平号表达式错误</translation>
    </message>
    <message>
        <source>Wrong create_level variable name</source>
        <translation>create_level 变量名错误</translation>
    </message>
    <message>
        <source>Failed to find variable name %1 in create_level statement</source>
        <translation>create_level 语句中找不到变量名 %1</translation>
    </message>
    <message>
        <source>Name %1 in create_level statement cannot be const value</source>
        <translation>create_level 语句中的名称 %1 不能是常量</translation>
    </message>
    <message>
        <source>Wrong create_buffer buffer name</source>
        <translation>create_buffer 缓冲区名错误</translation>
    </message>
    <message>
        <source>Synax error</source>
        <translation>语法错误</translation>
    </message>
    <message>
        <source>Buffer in create_buffer is not array</source>
        <translation>create_buffer 中的缓冲区不是数组</translation>
    </message>
    <message>
        <source>Wrong clear_buffer buffer name</source>
        <translation>clear_buffer 缓冲区名错误</translation>
    </message>
    <message>
        <source>Buffer in clear_buffer is not array</source>
        <translation>clear_buffer 中的缓冲区不是数组</translation>
    </message>
    <message>
        <source>RETURN statement allowed only inside a subroutine/function</source>
        <translation>RETURN 语句只能在子程序或函数中使用</translation>
    </message>
    <message>
        <source>Case value is not valid</source>
        <translation>CASE 值无效</translation>
    </message>
    <message>
        <source>Case value is not a constant</source>
        <translation>CASE 值不是常量</translation>
    </message>
    <message>
        <source>Wrong while condition expression</source>
        <translation>WHILE 条件表达式错误</translation>
    </message>
    <message>
        <source>Wrong device expression in send_string expression</source>
        <translation>send_string 表达式中的设备表达式错误</translation>
    </message>
    <message>
        <source>Wrong string expression in send_string expression</source>
        <translation>send_string 表达式中的字符串表达式错误</translation>
    </message>
    <message>
        <source>Wrong device expression in send_command expression</source>
        <translation>send_command 表达式中的设备表达式错误</translation>
    </message>
    <message>
        <source>Wrong command expression in send_command expression</source>
        <translation>send_command 表达式中的命令表达式错误</translation>
    </message>
    <message>
        <source>Wrong device expression in send_level expression</source>
        <translation>send_level 表达式中的设备表达式错误</translation>
    </message>
    <message>
        <source>Wrong level code expression in send_level expression</source>
        <translation>send_level 表达式中的电平号表达式错误</translation>
    </message>
    <message>
        <source>For statement condition cannot be empty</source>
        <translation>FOR 语句条件不能为空</translation>
    </message>
    <message>
        <source>BREAK statement allowed only inside a loop or switch</source>
        <translation>BREAK 语句只能在循环或 SWITCH 中使用</translation>
    </message>
    <message>
        <source>CONTINUE statement allowd only inside a loop</source>
        <translation>CONTINUE 语句只能在循环中使用</translation>
    </message>
    <message>
        <source>DEFINE_CONNECT_LEVEL is not supported at present</source>
        <translation>目前不支持 DEFINE_CONNECT_LEVEL</translation>
    </message>
    <message>
        <source>DEFINE_LATCHING is not supported at present</source>
        <translation>目前不支持 DEFINE_LATCHING</translation>
    </message>
    <message>
        <source>Const symbol [%1] must be initialized with an RHS</source>
        <translation>常量符号 [%1] 必须用右值初始化</translation>
    </message>
    <message>
        <source>DEFINE_MODULE is not supported at present</source>
        <translation>目前不支持 DEFINE_MODULE</translation>
    </message>
    <message>
        <source>Expression or statement nested too deeply</source>
        <translation>表达式或语句嵌套过深</translation>
    </message>
</context>
<context>
    <name>RebootFunc</name>
    <message>
        <source>Too less reboot function arguments</source>
        <translation>reboot 函数参数太少</translation>
    </message>
    <message>
        <source>Too many reboot function arguments</source>
        <translation>reboot 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong reboot function argument</source>
        <translation>reboot 函数参数错误</translation>
    </message>
    <message>
        <source>reboot</source>
        <translation>重启</translation>
    </message>
</context>
<context>
    <name>RemoveStringFunc</name>
    <message>
        <source>Too less remove_string function arguments</source>
        <translation>remove_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many remove_string function arguments</source>
        <translation>remove_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of remove_string function</source>
        <translation>remove_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>RightStringFunc</name>
    <message>
        <source>Too less right_string function arguments</source>
        <translation>right_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many right_string function arguments</source>
        <translation>right_string 函数参数太多</translation>
    </message>
    <message>
        <source>the argument of right_string function is error</source>
        <translation>right_string 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>SelectStatement</name>
    <message>
        <source>Wrong active condition</source>
        <translation>ACTIVE 条件错误</translation>
    </message>
</context>
<context>
    <name>SendCommandStatement</name>
    <message>
        <source>SEND_COMMAND not run: command handlers nested too deeply</source>
        <translation>未执行 SEND_COMMAND：命令处理程序嵌套过深</translation>
    </message>
</context>
<context>
    <name>SendLevelStatement</name>
    <message>
        <source>Wrong level code expression</source>
        <translation>错误的电平代码表达式</translation>
    </message>
    <message>
        <source>Wrong level value expression</source>
        <translation>错误的电平值表达式</translation>
    </message>
</context>
<context>
    <name>SetButtonPropertyFunc</name>
    <message>
        <source>Argument count of set_button_property function is too less</source>
        <translation>set_button_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of set_button_property function is not valid</source>
        <translation>set_button_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Channel code argument of set_button_property function is not valid</source>
        <translation>set_button_property 函数的通道号参数无效</translation>
    </message>
    <message>
        <source>Property name argument of set_button_property function is not valid</source>
        <translation>set_button_property 函数的属性名参数无效</translation>
    </message>
</context>
<context>
    <name>SetButtonStatePropertyFunc</name>
    <message>
        <source>Argument count of set_button_state_property function is too less</source>
        <translation>set_button_state_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of set_button_state_property function is not valid</source>
        <translation>set_button_state_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Channel code argument of set_button_state_property function is not valid</source>
        <translation>set_button_state_property 函数的通道号参数无效</translation>
    </message>
    <message>
        <source>Property name argument of set_button_state_property function is not valid</source>
        <translation>set_button_state_property 函数的属性名参数无效</translation>
    </message>
    <message>
        <source>State index argument of set_button_state_property function is not valid</source>
        <translation>set_button_state_property 函数的状态序号参数无效</translation>
    </message>
</context>
<context>
    <name>SetContainerPropertyFunc</name>
    <message>
        <source>Argument count of set_container_property function is too less</source>
        <translation>set_container_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of set_container_property function is not valid</source>
        <translation>set_container_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Channel code argument of set_container_property function is not valid</source>
        <translation>set_container_property 函数的通道号参数无效</translation>
    </message>
</context>
<context>
    <name>SetLengthArrayFunc</name>
    <message>
        <source>Length of set_length_array function exceeds the maximum length</source>
        <translation>set_length_array 函数的长度超过最大长度</translation>
    </message>
</context>
<context>
    <name>SetLengthStringFunc</name>
    <message>
        <source>Length of set_length_string function exceeds the maximum length</source>
        <translation>set_length_string 函数的长度超过最大长度</translation>
    </message>
</context>
<context>
    <name>SetPagePropertyFunc</name>
    <message>
        <source>Argument count of set_page_property function is too less</source>
        <translation>set_page_property 函数参数个数太少</translation>
    </message>
    <message>
        <source>Device argument of set_page_property function is not valid</source>
        <translation>set_page_property 函数的设备参数无效</translation>
    </message>
    <message>
        <source>Page name argument of set_page_property function is not valid</source>
        <translation>set_page_property 函数的页面名参数无效</translation>
    </message>
    <message>
        <source>Property name argument of set_page_property function is not valid</source>
        <translation>set_page_property 函数的属性名参数无效</translation>
    </message>
</context>
<context>
    <name>SerialPortWorker</name>
    <message>
        <source>File size is 0.</source>
        <translation>文件大小为0。</translation>
    </message>
    <message>
        <source>Filename is empty.</source>
        <translation>文件名为空。</translation>
    </message>
    <message>
        <source>Begin to receive file %1. File size: %2 bytes.</source>
        <translation>开始接收文件%1。文件大小：%2字节。</translation>
    </message>
    <message>
        <source>start receive file.</source>
        <translation>开始接收文件。</translation>
    </message>
    <message>
        <source>Upload refused: %1 could not be opened: %2</source>
        <translation>上传被拒绝：%1 无法打开：%2</translation>
    </message>
    <message>
        <source>Upload refused: %1 could not be stored: %2</source>
        <translation>上传被拒绝：%1 无法保存：%2</translation>
    </message>
    <message>
        <source>Upload refused: the file is incomplete or its digest does not match</source>
        <translation>上传被拒绝：文件不完整或其摘要不符</translation>
    </message>
    <message>
        <source>File has been transfered successfully.</source>
        <translation>文件已成功传输。</translation>
    </message>
    <message>
        <source>Failed to receive file</source>
        <translation>接收文件失败</translation>
    </message>
    <message>
        <source>Failed to send file</source>
        <translation>发送文件失败</translation>
    </message>
    <message>
        <source>serial configuration line: cannot open %1</source>
        <translation>串口配置线路：无法打开 %1</translation>
    </message>
    <message>
        <source>Network settings refused: the order has %1 lines where %2 are needed (address, netmask, gateway, DNS server, mode)</source>
        <translation>网络设置被拒绝：命令有 %1 行，需要 %2 行（地址、子网掩码、网关、DNS 服务器、模式）</translation>
    </message>
</context>
<context>
    <name>SettingManager</name>
    <message>
        <source>Settings file %1 could not be read: this run uses the default settings and leaves the file as it is (%2)</source>
        <translation>无法读取设置文件 %1：本次运行使用默认设置，文件保持原样（%2）</translation>
    </message>
    <message>
        <source>Settings file %1 is not a regular file: it is read as absent, and the next change replaces it</source>
        <translation>设置文件 %1 不是普通文件：按不存在读取，下次更改时替换它</translation>
    </message>
    <message>
        <source>MAC file %1 could not be read: this run uses %2 and leaves the file as it is (%3)</source>
        <translation>无法读取 MAC 文件 %1：本次运行使用 %2，文件保持原样（%3）</translation>
    </message>
    <message>
        <source>MAC file %1 is not a regular file: it is read as absent and replaced</source>
        <translation>MAC 文件 %1 不是普通文件：按不存在读取并被替换</translation>
    </message>
    <message>
        <source>MAC file %1 could not be written: %2</source>
        <translation>无法写入 MAC 文件 %1：%2</translation>
    </message>
    <message>
        <source>MAC address refused: the MAC line is empty</source>
        <translation>MAC 地址被拒绝：MAC 行为空</translation>
    </message>
    <message>
        <source>Platform reboot hook, not run on this machine: %1</source>
        <translation>平台重启挂钩，本机不执行：%1</translation>
    </message>
    <message>
        <source>Platform clock hook, not run on this machine: %1</source>
        <translation>平台时钟挂钩，本机不执行：%1</translation>
    </message>
    <message>
        <source>Static address refused: %1 is not an IPv4 address</source>
        <translation>静态地址被拒绝：%1 不是 IPv4 地址</translation>
    </message>
    <message>
        <source>Static address refused: %1 is no host&apos;s address (unspecified, broadcast, loopback or multicast)</source>
        <translation>静态地址被拒绝：%1 不能作为主机地址（未指定、广播、环回或组播地址）</translation>
    </message>
    <message>
        <source>Static address refused: netmask %1 is not an IPv4 netmask</source>
        <translation>静态地址被拒绝：子网掩码 %1 不是 IPv4 子网掩码</translation>
    </message>
    <message>
        <source>Static address refused: netmask %1 takes in every address</source>
        <translation>静态地址被拒绝：子网掩码 %1 包含所有地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is not an IPv4 address</source>
        <translation>静态地址被拒绝：网关 %1 不是 IPv4 地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is no host&apos;s address (unspecified, broadcast, loopback or multicast)</source>
        <translation>静态地址被拒绝：网关 %1 不能作为主机地址（未指定、广播、环回或组播地址）</translation>
    </message>
    <message>
        <source>MAC address refused: %1 is not six pairs of hexadecimal digits separated by colons</source>
        <translation>MAC 地址被拒绝：%1 不是以冒号分隔的六组十六进制数字</translation>
    </message>
    <message>
        <source>Static address refused: %1 is in 0.0.0.0/8, which holds no host&apos;s address</source>
        <translation>静态地址被拒绝：%1 属于 0.0.0.0/8，该网段不含主机地址</translation>
    </message>
    <message>
        <source>Static address refused: %1 is in the reserved range 240.0.0.0/4</source>
        <translation>静态地址被拒绝：%1 属于保留网段 240.0.0.0/4</translation>
    </message>
    <message>
        <source>Static address refused: %1 is the network address of %2</source>
        <translation>静态地址被拒绝：%1 是 %2 的网络地址</translation>
    </message>
    <message>
        <source>Static address refused: %1 is the broadcast address of %2</source>
        <translation>静态地址被拒绝：%1 是 %2 的广播地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is in 0.0.0.0/8, which holds no host&apos;s address</source>
        <translation>静态地址被拒绝：网关 %1 属于 0.0.0.0/8，该网段不含主机地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is in the reserved range 240.0.0.0/4</source>
        <translation>静态地址被拒绝：网关 %1 属于保留网段 240.0.0.0/4</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is the network address of %2</source>
        <translation>静态地址被拒绝：网关 %1 是 %2 的网络地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is the broadcast address of %2</source>
        <translation>静态地址被拒绝：网关 %1 是 %2 的广播地址</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is outside the subnet %2</source>
        <translation>静态地址被拒绝：网关 %1 不在子网 %2 内</translation>
    </message>
    <message>
        <source>Static address refused: gateway %1 is the controller&apos;s own address</source>
        <translation>静态地址被拒绝：网关 %1 是控制器自己的地址</translation>
    </message>
</context>
<context>
    <name>ShiftExpression</name>
    <message>
        <source>Wrong expression</source>
        <translation>表达式错误</translation>
    </message>
</context>
<context>
    <name>SinValueFunc</name>
    <message>
        <source>Too less sin function arguments</source>
        <translation>sin 函数参数太少</translation>
    </message>
    <message>
        <source>Too many sin function arguments</source>
        <translation>sin 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong sin function argument</source>
        <translation>sin 函数参数错误</translation>
    </message>
</context>
<context>
    <name>SocketClient</name>
    <message>
        <source>%1 sent a frame of %2 bytes while the frames being received held their %3 MiB: connection closed</source>
        <translation>%1 发来 %2 字节的帧，而正在接收的帧已占满 %3 MiB：连接已关闭</translation>
    </message>
    <message>
        <source>Too long message in set_button_property function</source>
        <translation>set_button_property 函数中的消息过长</translation>
    </message>
    <message>
        <source>Too long message in set_button_state_property function</source>
        <translation>set_button_state_property 函数中的消息过长</translation>
    </message>
    <message>
        <source>Too long message in set_container_property function</source>
        <translation>set_container_property 函数中的消息过长</translation>
    </message>
    <message>
        <source>Too long message in container_call function</source>
        <translation>container_call 函数中的消息过长</translation>
    </message>
    <message>
        <source>Connected with device: %1, version %2, id %3</source>
        <translation>已连接设备：%1，版本 %2，编号 %3</translation>
    </message>
    <message>
        <source>Button pressed: device id %1, channel code %2, level code %3</source>
        <translation>按钮按下：设备号 %1，通道代码 %2，电平代码 %3</translation>
    </message>
    <message>
        <source>Button released: device id %1, channel code %2, level code %3</source>
        <translation>按钮释放：设备号 %1，通道代码 %2，电平代码 %3</translation>
    </message>
    <message>
        <source>level changed: device id %1, channel code %2, level code %3, level %4</source>
        <translation>电平改变：设备号 %1，通道代码 %2，电平代码 %3，电平 %4</translation>
    </message>
    <message>
        <source>Reboot device</source>
        <translation>重启设备</translation>
    </message>
    <message>
        <source>Change to DHCP mode</source>
        <translation>切换到 DHCP 模式</translation>
    </message>
    <message>
        <source>Set ip address: %1</source>
        <translation>设置 IP 地址：%1</translation>
    </message>
    <message>
        <source>Failed to create socket</source>
        <translation>创建套接字失败</translation>
    </message>
    <message>
        <source>connected with %1</source>
        <translation>已与 %1 连接</translation>
    </message>
    <message>
        <source>Disconnected from %1</source>
        <translation>已与 %1 断开连接</translation>
    </message>
    <message>
        <source>%1 sent no keep-alive for %2 s: connection closed</source>
        <translation>%1 在 %2 秒内未发送保活帧：连接已关闭</translation>
    </message>
    <message>
        <source>%1 took nothing sent to it for %2 s: connection closed</source>
        <translation>%1 在 %2 秒内未接收任何发送给它的数据：连接已关闭</translation>
    </message>
    <message>
        <source>%1 took its notices too slowly: %2 of them were dropped</source>
        <translation>%1 接收通知太慢：已丢弃其中 %2 条</translation>
    </message>
    <message>
        <source>File size is 0.</source>
        <translation>文件大小为 0。</translation>
    </message>
    <message>
        <source>Filename is empty.</source>
        <translation>文件名为空。</translation>
    </message>
    <message>
        <source>Begin to receive file %1. File size: %2 bytes.</source>
        <translation>开始接收文件 %1。文件大小：%2 字节。</translation>
    </message>
    <message>
        <source>start receive file.</source>
        <translation>开始接收文件。</translation>
    </message>
    <message>
        <source>Upload refused: %1 could not be opened: %2</source>
        <translation>上传被拒绝：%1 无法打开：%2</translation>
    </message>
    <message>
        <source>Upload refused: %1 could not be stored: %2</source>
        <translation>上传被拒绝：%1 无法保存：%2</translation>
    </message>
    <message>
        <source>Upload refused: the file is incomplete or its digest does not match</source>
        <translation>上传被拒绝：文件不完整或其摘要不符</translation>
    </message>
    <message>
        <source>Failed to receive file</source>
        <translation>接收文件失败</translation>
    </message>
    <message>
        <source>File has been transfered successfully.</source>
        <translation>文件传输成功。</translation>
    </message>
    <message>
        <source>Failed to send file</source>
        <translation>发送文件失败</translation>
    </message>
    <message>
        <source>Static address refused: the order has %1 lines where %2 are needed (staticip, address, netmask, gateway, DNS server, MAC)</source>
        <translation>静态地址被拒绝：命令有 %1 行，需要 %2 行（staticip、地址、子网掩码、网关、DNS 服务器、MAC）</translation>
    </message>
</context>
<context>
    <name>SocketManager</name>
    <message>
        <source>The upload port refuses a connection from %1: it holds %2 of the %3 connections the descriptors allow, %4 of them from %1</source>
        <translation>上传端口拒绝来自 %1 的连接：已占用描述符所允许的 %3 个连接中的 %2 个，其中 %4 个来自 %1</translation>
    </message>
    <message>
        <source>announce: no route for broadcast</source>
        <translation>通告：没有广播路由</translation>
    </message>
    <message>
        <source>discovery: %1 asks too often; it is answered once every %2 ms for now</source>
        <translation>发现：%1 请求过于频繁；暂时每 %2 毫秒只应答一次</translation>
    </message>
</context>
<context>
    <name>SqrtValueFunc</name>
    <message>
        <source>Too less log_value function arguments</source>
        <translation>log_value 函数参数太少</translation>
    </message>
    <message>
        <source>Too many log_value function arguments</source>
        <translation>log_value 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong log_value function argument</source>
        <translation>log_value 函数参数错误</translation>
    </message>
</context>
<context>
    <name>StatementList</name>
    <message>
        <source>Variable defination should be put at the start of block</source>
        <translation>变量定义应放在块的开头</translation>
    </message>
</context>
<context>
    <name>StopSignals</name>
    <message>
        <source>%1 received: the runtime ends</source>
        <translation>收到 %1：运行时按序结束</translation>
    </message>
</context>
<context>
    <name>NotificationCenter</name>
    <message>
        <source>%1 more notices of the start are in the console log only</source>
        <translation>另有 %1 条启动时的通知只在控制台日志中</translation>
    </message>
</context>
<context>
    <name>StorageManager</name>
    <message>
        <source>read back: %1 does not hold what was written</source>
        <translation>读回：%1 未包含所写入的内容</translation>
    </message>
    <message>
        <source>it ends before its count of entries</source>
        <translation>它在条目数之前就已结束</translation>
    </message>
    <message>
        <source>an entry does not read whole</source>
        <translation>有一个条目无法完整读取</translation>
    </message>
    <message>
        <source>an entry has no name or is out of order</source>
        <translation>有一个条目没有名称或顺序不对</translation>
    </message>
    <message>
        <source>it counts %1 entries but holds %2</source>
        <translation>它记有 %1 个条目，实际存有 %2 个</translation>
    </message>
    <message>
        <source>The stored values in %1 cannot be read whole: %2.</source>
        <translation>无法完整读取 %1 中保存的变量值：%2。</translation>
    </message>
    <message>
        <source>The file was moved to %1.</source>
        <translation>该文件已移至 %1。</translation>
    </message>
    <message>
        <source>The file cannot be moved aside: %1.</source>
        <translation>该文件无法移开：%1。</translation>
    </message>
    <message>
        <source>Nothing is written to it until it is moved aside.</source>
        <translation>在将其移开之前，不会向其写入任何内容。</translation>
    </message>
    <message>
        <source>Removed %1: of the copies of damaged stores only the newest %2 are kept</source>
        <translation>已删除 %1：损坏存储文件的副本只保留最新的 %2 个</translation>
    </message>
    <message>
        <source>No value of it could be read.</source>
        <translation>其中没有可读取的值。</translation>
    </message>
    <message>
        <source>Read whole and kept: %1.</source>
        <translation>已完整读取并保留：%1。</translation>
    </message>
    <message>
        <source>Lost: whatever its bytes %1 to %2 held.</source>
        <translation>丢失：其第 %1 至 %2 字节中的内容。</translation>
    </message>
    <message>
        <source>Could not write the stored values to %1: %2</source>
        <translation>无法将保存的变量值写入 %1：%2</translation>
    </message>
    <message>
        <source>Could not read the stored values from %1: %2; nothing is written to it until it can be read</source>
        <translation>无法读取 %1 中保存的变量值：%2；在能读取之前不会写入该文件</translation>
    </message>
    <message>
        <source>Could not read the stored values from %1: %2</source>
        <translation>无法读取 %1 中保存的变量值：%2</translation>
    </message>
    <message>
        <source>%1 is no regular file (%2): it is read as empty, and the next write puts a file in its place</source>
        <translation>%1 不是普通文件（%2）：按空文件读取，下次写入时以文件替换它</translation>
    </message>
    <message>
        <source>The kept values of %1 could not be written to %2 and are lost</source>
        <translation>%1 的保持值无法写入 %2，已丢失</translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation>文件无法读取</translation>
    </message>
    <message>
        <source>the file cannot be written</source>
        <translation>文件无法写入</translation>
    </message>
    <message>
        <source>The stored elements of %1 were not taken: they give an array a length past its declared size</source>
        <translation>未采用 %1 保存的元素：它们使数组的长度超出了声明的大小</translation>
    </message>
    <message>
        <source>The stored elements of %1 were not taken: the length they note for an array does not go with the elements they hold</source>
        <translation>未采用 %1 保存的元素：其记录的数组长度与所存的元素不符</translation>
    </message>
    <message>
        <source>The stored elements of %1 were not taken: they do not read back whole</source>
        <translation>未采用 %1 保存的元素：无法完整读回</translation>
    </message>
    <message>
        <source>Kept variable %1: left out what no longer fits its declaration: %2</source>
        <translation>保持变量 %1：已舍弃不再符合其声明的部分：%2</translation>
    </message>
    <message>
        <source>Kept variable %1: its stored value is of another type and was left out</source>
        <translation>保持变量 %1：保存的值类型不同，已舍弃</translation>
    </message>
    <message>
        <source>%1 (%2 characters, room for %3)</source>
        <translation>%1（%2 个字符，只能容纳 %3 个）</translation>
    </message>
    <message>
        <source> and %1 more</source>
        <translation> 及另外 %1 处</translation>
    </message>
</context>
<context>
    <name>StructExpression</name>
    <message>
        <source>Wrong struct expression</source>
        <translation>结构表达式错误</translation>
    </message>
    <message>
        <source>Wrong struct item name</source>
        <translation>结构成员名错误</translation>
    </message>
</context>
<context>
    <name>TcpServer</name>
    <message>
        <source>The link server</source>
        <translation>联动服务器</translation>
    </message>
    <message>
        <source>The link server refuses connections from %1: it holds %2, its share of the %3 connections the descriptors allow</source>
        <translation>联动服务器拒绝来自 %1 的连接：该地址已占用 %2 个，达到描述符所允许的 %3 个连接中它的份额</translation>
    </message>
</context>
<context>
    <name>TimeToHourFunc</name>
    <message>
        <source>Too less time_to_hour function arguments</source>
        <translation>time_to_hour 函数参数太少</translation>
    </message>
    <message>
        <source>Too many time_to_hour function arguments</source>
        <translation>time_to_hour 函数参数太多</translation>
    </message>
    <message>
        <source>argument of time_to_hour function is error</source>
        <translation>time_to_hour 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>TimeToMinuteFunc</name>
    <message>
        <source>Too less time_to_minute function arguments</source>
        <translation>time_to_minute 函数参数太少</translation>
    </message>
    <message>
        <source>Too many time_to_minute function arguments</source>
        <translation>time_to_minute 函数参数太多</translation>
    </message>
    <message>
        <source>argument of time_to_minute function is error</source>
        <translation>time_to_minute 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>TimeToSecondFunc</name>
    <message>
        <source>Too less time_to_second function arguments</source>
        <translation>time_to_second 函数参数太少</translation>
    </message>
    <message>
        <source>Too many time_to_second function arguments</source>
        <translation>time_to_second 函数参数太多</translation>
    </message>
    <message>
        <source>argument of time_to_second function is error</source>
        <translation>time_to_second 函数的参数错误</translation>
    </message>
</context>
<context>
    <name>TimelineCreateFunc</name>
    <message>
        <source>Timeline id of timeline_create function is not valid</source>
        <translation>timeline_create 函数的时间线 ID 无效</translation>
    </message>
    <message>
        <source>Array length must greater than 0 when creating timeline</source>
        <translation>创建时间线时数组长度必须大于 0</translation>
    </message>
</context>
<context>
    <name>TypeCastFunc</name>
    <message>
        <source>Tool less type_cast function arguments</source>
        <translation>type_cast 函数参数太少</translation>
    </message>
    <message>
        <source>Too may type_cast function arguments</source>
        <translation>type_cast 函数参数太多</translation>
    </message>
</context>
<context>
    <name>UMinusExpression</name>
    <message>
        <source>Wrong unary minus expression</source>
        <translation>错误的取负表达式</translation>
    </message>
</context>
<context>
    <name>UncombineDeviceFunc</name>
    <message>
        <source>Uncombined device must contain virtual device</source>
        <translation>解绑的设备中必须包含虚拟设备</translation>
    </message>
    <message>
        <source>uncombine_devices</source>
        <translation>解绑设备</translation>
    </message>
</context>
<context>
    <name>UpperStringFunc</name>
    <message>
        <source>upper_string</source>
        <translation>大写字符串</translation>
    </message>
    <message>
        <source>Too less upper_string function arguments</source>
        <translation>upper_string 函数参数太少</translation>
    </message>
    <message>
        <source>Too many upper_string function arguments</source>
        <translation>upper_string 函数参数太多</translation>
    </message>
    <message>
        <source>Wrong argument of upper_string function</source>
        <translation>upper_string 函数参数错误</translation>
    </message>
</context>
<context>
    <name>UploadAction</name>
    <message>
        <source>Web package refused: %1</source>
        <translation>网页包被拒绝：%1</translation>
    </message>
    <message>
        <source>Unpacking the web package the runtime did not finish</source>
        <translation>正在解压运行时上次未解压完的网页包</translation>
    </message>
    <message>
        <source>The runtime ends before the web package is unpacked: it is unpacked when the runtime starts again</source>
        <translation>运行时在网页包解压完成前结束：将在运行时再次启动时解压</translation>
    </message>
    <message>
        <source>New program %1 uploaded: the runtime restarts with it</source>
        <translation>已上传新程序 %1：运行程序以新程序重新启动</translation>
    </message>
    <message>
        <source>Reboot device</source>
        <translation>重启设备</translation>
    </message>
    <message>
        <source>the note of an earlier web package (%1) cannot be read</source>
        <translation>无法读取之前网页包的记录（%1）</translation>
    </message>
    <message>
        <source>Removed %1: it cannot be read</source>
        <translation>已删除 %1：无法读取</translation>
    </message>
</context>
<context>
    <name>VarExpression</name>
    <message>
        <source>Failed to find variable %1</source>
        <translation>找不到变量 %1</translation>
    </message>
    <message>
        <source>Variable name is empty</source>
        <translation>变量名为空</translation>
    </message>
</context>
<context>
    <name>WebPackage</name>
    <message>
        <source>Cannot open the package</source>
        <translation>无法打开网页包</translation>
    </message>
    <message>
        <source>Damaged package</source>
        <translation>网页包已损坏</translation>
    </message>
    <message>
        <source>The runtime ends</source>
        <translation>运行时结束</translation>
    </message>
    <message>
        <source>Entry outside the web folder: %1</source>
        <translation>条目位于网页文件夹之外：%1</translation>
    </message>
    <message>
        <source>Symbolic link in the package: %1</source>
        <translation>网页包中有符号链接：%1</translation>
    </message>
    <message>
        <source>Cannot create %1</source>
        <translation>无法创建 %1</translation>
    </message>
    <message>
        <source>Cannot write %1</source>
        <translation>无法写入 %1</translation>
    </message>
    <message>
        <source>Damaged entry %1</source>
        <translation>条目已损坏 %1</translation>
    </message>
    <message>
        <source>Cannot copy the old web folder</source>
        <translation>无法复制原网页文件夹</translation>
    </message>
    <message>
        <source>Cannot replace the web folder</source>
        <translation>无法替换网页文件夹</translation>
    </message>
    <message>
        <source>No room on the disk for the package: it needs %1 MiB free, %2 MiB are</source>
        <translation>磁盘空间不足，无法放下网页包：需要 %1 MiB 可用空间，现有 %2 MiB</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>Cannot replace the web folder: %1</source>
        <translation>无法替换网页文件夹：%1</translation>
    </message>
</context>
<context>
    <name>WaitStatement</name>
    <message>
        <source>Wrong wait time expression</source>
        <translation>等待时间表达式错误</translation>
    </message>
</context>
<context>
    <name>WhileStatement</name>
    <message>
        <source>Wrong while condition</source>
        <translation>WHILE 条件错误</translation>
    </message>
</context>
<context>
    <name>IpBoundClientOpenFunc</name>
    <message>
        <source>Wrong ip_bound_client_open function localport</source>
        <translation>ip_bound_client_open 函数本地端口错误</translation>
    </message>
    <message>
        <source>Wrong ip_bound_client_open function local ip port</source>
        <translation>ip_bound_client_open 函数本地 IP 端口错误</translation>
    </message>
    <message>
        <source>Wrong ip_bound_client_open function server address</source>
        <translation>ip_bound_client_open 函数服务器地址错误</translation>
    </message>
    <message>
        <source>Wrong ip_bound_client_open function server port</source>
        <translation>ip_bound_client_open 函数服务器端口错误</translation>
    </message>
    <message>
        <source>Unknown protocol in ip_bound_client_open function</source>
        <translation>ip_bound_client_open 函数中的协议未知</translation>
    </message>
</context>
<context>
    <name>IpClientOpenFunc</name>
    <message>
        <source>Wrong ip_client_open function localport</source>
        <translation>ip_client_open 函数本地端口错误</translation>
    </message>
    <message>
        <source>Wrong ip_client_open function server address</source>
        <translation>ip_client_open 函数服务器地址错误</translation>
    </message>
    <message>
        <source>Wrong ip_client_open function server port</source>
        <translation>ip_client_open 函数服务器端口错误</translation>
    </message>
    <message>
        <source>Unknown protocol in ip_client_open function</source>
        <translation>ip_client_open 函数中的协议未知</translation>
    </message>
</context>
<context>
    <name>IpServerCloseFunc</name>
    <message>
        <source>Wrong ip_server_close port</source>
        <translation>ip_server_close 端口错误</translation>
    </message>
</context>
<context>
    <name>WebSocketServerOpenFunc</name>
    <message>
        <source>websocket_server_open function local port is invalid</source>
        <translation>websocket_server_open 函数本地端口无效</translation>
    </message>
    <message>
        <source>websocket_server_open function server port is not valid</source>
        <translation>websocket_server_open 函数服务器端口无效</translation>
    </message>
</context>
<context>
    <name>WebSocketServerCloseFunc</name>
    <message>
        <source>Wrong websocket_server_close port</source>
        <translation>websocket_server_close 端口错误</translation>
    </message>
</context>
<context>
    <name>WebSocketClientCloseFunc</name>
    <message>
        <source>Wrong websocket_client_close port</source>
        <translation>websocket_client_close 端口错误</translation>
    </message>
</context>
<context>
    <name>TcpSendFunc</name>
    <message>
        <source>Argument of tcp_send function is too less</source>
        <translation>tcp_send 函数参数过少</translation>
    </message>
</context>
<context>
    <name>UdpSendFunc</name>
    <message>
        <source>Argument of udp_send function is too less</source>
        <translation>udp_send 函数参数过少</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>Programming Reference</source>
        <translation>编程参考</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>no working copy could be made in the temporary folder %1</source>
        <translation>无法在临时文件夹 %1 中建立工作副本</translation>
    </message>
    <message>
        <source>not in the settings format</source>
        <translation>不是设置文件格式</translation>
    </message>
</context>
<context>
    <name>DurableFile</name>
    <message>
        <source>%1 is left as it is: %2, which it was kept for, is missing</source>
        <translation>%1 保持原样：它所保留的 %2 不存在</translation>
    </message>
    <message>
        <source>Could not remove %1, left by an unfinished write: %2</source>
        <translation>无法删除未完成的写入留下的 %1：%2</translation>
    </message>
    <message>
        <source>Removed %1, left by an unfinished write</source>
        <translation>已删除未完成的写入留下的 %1</translation>
    </message>
    <message>
        <source>Left as they are in %1: %2 (an earlier version named its temporary files so, and so may a person; remove them by hand if they are not yours)</source>
        <translation>%1 中保持原样：%2（早期版本如此命名其临时文件，用户也可能如此命名；如果不是您的文件，请手动删除）</translation>
    </message>
</context>
<context>
    <name>ProgramReplacement</name>
    <message>
        <source>Removed %1: it belonged to the program an upload replaced</source>
        <translation>已删除 %1：它属于被上传替换的程序</translation>
    </message>
    <message>
        <source>Could not remove %1, which belonged to the program an upload replaced: %2; tried again at the next start</source>
        <translation>无法删除属于被上传替换的程序的 %1：%2；下次启动时重试</translation>
    </message>
    <message>
        <source>Could not read %1: %2; looked at again at the next start</source>
        <translation>无法读取 %1：%2；下次启动时再次检查</translation>
    </message>
    <message>
        <source>the note of an earlier program upload (%1) cannot be read</source>
        <translation>无法读取之前程序上传的记录（%1）</translation>
    </message>
    <message>
        <source>The removal of the replaced program's stores could not be synced: %1; tried again at the next start</source>
        <translation>被替换程序的存储文件的删除无法同步：%1；下次启动时重试</translation>
    </message>
    <message>
        <source>Could not remove %1: %2</source>
        <translation>无法删除 %1：%2</translation>
    </message>
</context>
</TS>
