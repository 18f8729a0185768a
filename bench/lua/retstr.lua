-- yvbench's "retstr" program: a function returning text.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function key_of(room, index)
  return "R" .. tostring(room) .. "-" .. tostring(index)
end

common.run(function(n)
  local total = 0
  for i = 1, n do
    local key = key_of(i % 12, i % 7)
    if key == "R3-4" then total = total + 100 end
    total = (total + #key + key:byte(2)) % 1000003
  end
  return total
end)
