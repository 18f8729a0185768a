-- yvbench's "switchtext" program: SWITCH on a text, its cases texts.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local words = {"ON", "OFF", "UP", "DOWN", "MUTE", "STOP"}

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local w = words[(i * 7) % 6 + 1]
    if w == "ON" then
      acc = acc + 1
    elseif w == "OFF" then
      acc = acc + 2
    elseif w == "UP" then
      acc = acc * 3
    elseif w == "DOWN" then
      acc = acc + 5
    elseif w == "MUTE" then
      acc = acc + #w
    else
      acc = acc + 11
    end
    acc = acc % 1000003
  end
  return acc
end)
