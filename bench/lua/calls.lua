-- The user-function calls of yvbench's "calls" program.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function step(x, y)
  return (x * 3 + y) % 100003
end

common.run(function(n)
  local acc = 0
  for i = 1, n do
    acc = step(acc, i)
  end
  return acc
end)
