-- The array of structures of yvbench's "structs" program: one zone's members updated per
-- iteration, all zones summed once per pass over them.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local ZONES = 32

common.run(function(n)
  local zones = {}
  for k = 1, ZONES do
    zones[k] = {level = 0, gain = 0, muted = 0, hits = 0}
  end
  local total = 0
  for i = 1, n do
    local zone = zones[i % ZONES + 1]
    zone.level = (zone.level + i * 3) % 1000
    zone.hits = zone.hits + 1
    if zone.level > 500 then
      zone.muted = 1
    else
      zone.muted = 0
    end
    zone.gain = zone.level // 10
    total = (total + zone.gain + zone.muted * 7 + zone.hits) % 1000003
    if i % ZONES == 0 then
      for k = 1, ZONES do
        total = (total + zones[k].level) % 1000003
      end
    end
  end
  return total
end)
