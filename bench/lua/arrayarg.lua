-- yvbench's "arrayarg" program: a function summing the array it is given. Our arrays are
-- passed by value, so the function gets a copy here too.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function sumlevels(levels, count)
  local vals = table.move(levels, 1, #levels, 1, {})
  local s = 0
  for j = 1, count do
    s = s + vals[j]
  end
  return s
end

common.run(function(n)
  local levels = {}
  for k = 1, 16 do
    levels[k] = k
  end
  local total = 0
  for i = 1, n do
    levels[i % 16 + 1] = i % 256
    total = (total + sumlevels(levels, 16)) % 1000003
  end
  return total
end)
