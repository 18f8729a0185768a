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
</context>
<context>
    <name>Array</name>
    <message>
        <source>Array size cannot be negative</source>
        <translation>数组大小不能为负数</translation>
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
    <name>DecExpression</name>
    <message>
        <source>Wrong -- expression</source>
        <translation>错误的 -- 表达式</translation>
    </message>
    <message>
        <source>Variable %1 is not defined</source>
        <translation>变量 %1 未定义</translation>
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
    <name>IncExpression</name>
    <message>
        <source>Wrong ++ expression</source>
        <translation>错误的 ++ 表达式</translation>
    </message>
    <message>
        <source>Variable %1 is not defined</source>
        <translation>变量 %1 未定义</translation>
    </message>
</context>
<context>
    <name>QObject</name>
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
</context>
<context>
    <name>StatementList</name>
    <message>
        <source>Variable defination should be put at the start of block</source>
        <translation>变量定义应放在块的开头</translation>
    </message>
</context>
</TS>
