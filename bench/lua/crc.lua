-- yvbench's "crc" program: a CRC-16 over a 32-byte buffer per iteration.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local buf = {}
  for j = 1, 32 do buf[j] = j * 7 + 3 end
  local total = 0
  for i = 1, n do
    buf[i % 32 + 1] = i % 256
    local crc = 65535
    for j = 1, 32 do
      crc = crc ~ buf[j]
      for _ = 1, 8 do
        if crc & 1 ~= 0 then
          crc = (crc >> 1) ~ 40961
        else
          crc = crc >> 1
        end
      end
    end
    total = (total + crc) % 1000003
  end
  return total
end)
