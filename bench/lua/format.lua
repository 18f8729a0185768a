-- yvbench's "format" program: numbers formatted into text.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local v = (i * 131 + acc) % 100000
    local s = string.format("VOL %05d", v)
    acc = (acc + #s * 7 + s:byte(9) + s:byte(5)) % 1000003
  end
  return acc
end)
