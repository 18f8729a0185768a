-- yvbench's "reverse" program: a text turned around byte by byte.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local src = "POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF;LAMP=1200;TEMP=41;FAN=2;MODE=CINEMA;ASPECT=16:9;KEYSTONE=0;ERR=NONE;"

common.run(function(n)
  local acc = 0
  local dst = {}
  for i = 1, n do
    local l = #src
    for j = 1, l do
      dst[j] = src:byte(l - j + 1)
    end
    acc = (acc + dst[i % l + 1] + l) % 1000003
  end
  return acc
end)
