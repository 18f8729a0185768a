-- yvbench's "params" program: a function of six parameters.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function weigh(a, b, c, d, e, f)
  return (a * 3 + b - c + d * e + f) % 65521
end

common.run(function(n)
  local acc = 0
  for i = 1, n do
    acc = (acc + weigh(i % 100, i, i % 50 - 25, 7, i % 1000, i % 64)) % 1000003
  end
  return acc
end)
