-- yvbench's "textcmp" program: names copied out of a table and compared.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local names = {"PROJECTOR", "SCREEN", "LIGHTS", "AUDIO", "CAMERA", "SCREEN", "BLINDS", "HVAC"}

common.run(function(n)
  local acc = 0
  local last = ""
  for i = 1, n do
    local cur = names[(i * 5 + acc) % 8 + 1]
    if cur == "SCREEN" then
      acc = acc + 3
    elseif cur == last then
      acc = acc + 7
    elseif cur > last then
      acc = acc + #cur
    else
      acc = acc + cur:byte(1)
    end
    last = cur
    acc = acc % 1000003
  end
  return acc
end)
