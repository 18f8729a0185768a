-- yvbench's "findall" program: every ';' of a reply found from a moving start.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local t = "POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF;LAMP=1200;TEMP=41;FAN=2;MODE=CINEMA;ASPECT=16:9;KEYSTONE=0;ERR=NONE;"

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local pos = i % 5 + 1
    while true do
      local p = string.find(t, ";", pos, true)
      if not p then break end
      acc = acc + p
      pos = p + 1
    end
    acc = acc % 1000003
  end
  return acc
end)
