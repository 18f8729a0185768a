-- yvbench's "sieve" program: the sieve of Eratosthenes up to 1000.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local flags = {}
  local acc = 0
  for i = 1, n do
    for j = 1, 1000 do flags[j] = 1 end
    local count = 0
    for j = 2, 1000 do
      if flags[j] ~= 0 then
        count = count + 1
        for k = j * j, 1000, j do flags[k] = 0 end
      end
    end
    acc = (acc + count + i) % 1000003
  end
  return acc
end)
