-- yvbench's "hexconv" program: numbers to hexadecimal text and back.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local s = string.format("%X", (i * 7919 + acc) % 1048576)
    acc = (acc + tonumber(s, 16) % 1000 + #s) % 1000003
  end
  return acc
end)
