-- yvbench's "counters" program: counters kept by a function between calls.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local tallies, bins = {}, {}
  for k = 1, 4 do tallies[k] = {hits = 0, misses = 0} end
  for k = 1, 10 do bins[k] = 0 end
  local calls = 0
  local function count(v)
    calls = calls + 1
    local t = tallies[v % 4 + 1]
    if v % 3 == 0 then
      t.hits = t.hits + 1
    else
      t.misses = t.misses + 1
    end
    bins[v % 10 + 1] = bins[v % 10 + 1] + 1
    return calls % 100
  end
  local acc = 0
  for i = 1, n do
    acc = (acc + count(i) + tallies[i % 4 + 1].hits + bins[i % 10 + 1]) % 1000003
  end
  return acc
end)
