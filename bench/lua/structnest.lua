-- yvbench's "structnest" program: structures inside structures, in an array.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local zones = {}
  for k = 1, 6 do
    zones[k] = {src = {input = 0, gain = 0}, level = 0}
  end
  local acc = 0
  for i = 1, n do
    local k = i % 6 + 1
    zones[k].src.input = (zones[k].src.input + i) % 9
    zones[k].src.gain = (zones[k].src.gain + zones[k].src.input * 3) % 10007
    zones[k].level = (zones[k].level + zones[k].src.gain) % 256
    acc = (acc + zones[k].level + zones[k].src.input) % 1000003
  end
  return acc
end)
