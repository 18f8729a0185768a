-- yvbench's "intwrap" program: arithmetic kept in 32-bit and 8-bit variables, which wrap.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local x, y, c, acc = 1, 1, 1, 0
  for i = 1, n do
    x = (x * 31 + i) & 0xFFFFFFFF
    y = (y * 7 - i % 1000) & 0xFFFFFFFF
    if y >= 0x80000000 then y = y - 0x100000000 end
    c = (c + x) & 0xFF
    acc = (acc + x + (y & 0xFFFF) + c) % 1000003
  end
  return acc
end)
