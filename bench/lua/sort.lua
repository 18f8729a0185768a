-- yvbench's "sort" program: an insertion sort of 24 generated numbers per iteration.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local a = {}
  local acc, seed = 0, 7
  for i = 1, n do
    seed = common.generate(a, 24, seed)
    for k = 2, 24 do
      local key = a[k]
      local j = k - 1
      while j >= 1 do
        if a[j] <= key then break end
        a[j + 1] = a[j]
        j = j - 1
      end
      a[j + 1] = key
    end
    acc = (acc + a[1] + a[12] * 3 + a[24] * 7) % 1000003
  end
  return acc
end)
