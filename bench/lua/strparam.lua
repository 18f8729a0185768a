-- yvbench's "strparam" program: a text passed to a function that walks its bytes.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local names = {"PROJECTOR POWER", "SCREEN DOWN", "LIGHTS SCENE 4", "AUDIO MUTE", "CAMERA PRESET 12",
               "SCREEN UP", "BLINDS HALF", "HVAC 21.5"}

local function weigh(t)
  local s = 0
  for k = 1, #t do
    s = s + t:byte(k) * k
  end
  return s
end

common.run_sum(function(i) return weigh(names[i % 8 + 1]) end)
