-- yvbench's "textsort" program: a bubble sort of eight names.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local names = {}
  local total = 0
  for i = 1, n do
    for k = 1, 8 do
      names[k] = "ZONE" .. tostring((i * 7 + k * 13) % 50)
    end
    for k = 1, 7 do
      for j = 1, 8 - k do
        if names[j] > names[j + 1] then
          names[j], names[j + 1] = names[j + 1], names[j]
        end
      end
    end
    total = (total + names[1]:byte(5) + names[8]:byte(5) * 3 + #names[4]) % 1000003
  end
  return total
end)
