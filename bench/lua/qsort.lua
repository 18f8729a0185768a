-- yvbench's "qsort" program: a recursive quicksort of a global array.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local v = {}

local function qsort(lo, hi)
  if lo >= hi then return end
  local p = v[(lo + hi) // 2]
  local l, r = lo, hi
  while l <= r do
    while v[l] < p do l = l + 1 end
    while v[r] > p do r = r - 1 end
    if l <= r then
      v[l], v[r] = v[r], v[l]
      l = l + 1
      r = r - 1
    end
  end
  qsort(lo, r)
  qsort(l, hi)
end

common.run(function(n)
  local acc, seed = 0, 7
  for i = 1, n do
    seed = common.generate(v, 64, seed)
    qsort(1, 64)
    acc = (acc + v[1] + v[32] * 3 + v[64] * 7) % 1000003
  end
  return acc
end)
