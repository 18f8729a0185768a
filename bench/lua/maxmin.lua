-- yvbench's "maxmin" program: built-ins of numbers in expressions.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local max, min, abs = math.max, math.min, math.abs

common.run_sum(function(i)
  return max(i % 17, i % 13) * 3 + min(i % 7, i % 5) + abs(5 - i % 11)
end)
