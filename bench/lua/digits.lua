-- yvbench's "digits" program: the digits of a number summed up to the first 7.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local j = i
    while j > 0 and j % 10 ~= 7 do
      acc = acc + j % 10
      j = j // 10
    end
    acc = acc % 1000003
  end
  return acc
end)
