-- yvbench's "routine" program: a routine changing a global.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local acc = 0

local function add(a, b)
  acc = (acc + a * b + 1) % 1000003
end

common.run(function(n)
  acc = 0
  for i = 1, n do
    add(i, i % 7)
  end
  return acc
end)
