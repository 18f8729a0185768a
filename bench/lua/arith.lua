-- The arithmetic FOR loop of yvbench's "arith" program.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 0
  for i = 1, n do
    acc = (acc * 31 + i * 7 + (i % 13)) % 1000003
  end
  return acc
end)
