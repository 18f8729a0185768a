-- yvbench's "histogram" program: counting into an array by a computed index.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local counts = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}
  local acc = 0
  for i = 1, n do
    local k = (i * 7 + acc) % 10 + 1
    counts[k] = counts[k] + 1
    if counts[k] > 1000 then
      counts[k] = 0
    end
    acc = (acc + counts[k] * k) % 1000003
  end
  return acc
end)
