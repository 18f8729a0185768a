-- yvbench's "globals" program: a mainline's shape, many variables of their own name.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local vol1, mute1 = 10, 0
  local vol2, mute2 = 20, 0
  local vol3, mute3 = 30, 0
  local vol4, mute4 = 40, 0
  local vol5, mute5 = 50, 0
  local vol6, mute6 = 60, 0
  local vol7, mute7 = 70, 0
  local vol8, mute8 = 80, 0
  local total = 0
  for i = 1, n do
    local k = i % 8
    if k == 0 then
      vol1 = (vol1 + 3) % 256
      if vol1 > 200 then mute1 = mute1 == 0 and 1 or 0 end
    elseif k == 1 then
      vol2 = (vol2 + 4) % 256
      if vol2 > 200 then mute2 = mute2 == 0 and 1 or 0 end
    elseif k == 2 then
      vol3 = (vol3 + 5) % 256
      if vol3 > 200 then mute3 = mute3 == 0 and 1 or 0 end
    elseif k == 3 then
      vol4 = (vol4 + 6) % 256
      if vol4 > 200 then mute4 = mute4 == 0 and 1 or 0 end
    elseif k == 4 then
      vol5 = (vol5 + 7) % 256
      if vol5 > 200 then mute5 = mute5 == 0 and 1 or 0 end
    elseif k == 5 then
      vol6 = (vol6 + 8) % 256
      if vol6 > 200 then mute6 = mute6 == 0 and 1 or 0 end
    elseif k == 6 then
      vol7 = (vol7 + 9) % 256
      if vol7 > 200 then mute7 = mute7 == 0 and 1 or 0 end
    elseif k == 7 then
      vol8 = (vol8 + 10) % 256
      if vol8 > 200 then mute8 = mute8 == 0 and 1 or 0 end
    end
    total = (total + vol1 * (1 - mute1) + vol2 * (1 - mute2) + vol3 * (1 - mute3) + vol4 * (1 - mute4) + vol5 * (1 - mute5) + vol6 * (1 - mute6) + vol7 * (1 - mute7) + vol8 * (1 - mute8)) % 1000003
  end
  return total
end)
