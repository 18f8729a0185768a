-- yvbench's "stacktext" program: a label built from a number and a text in a function.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local names = {"LOBBY", "BOARDROOM", "TRAINING", "KITCHEN"}

local function label(id, name)
  local buf = "ID" .. tostring(id) .. ":" .. name .. ";"
  return #buf * 100 + buf:byte(3) + buf:byte(#buf - 1)
end

common.run_sum(function(i) return label(i % 1000, names[i % 4 + 1]) end)
