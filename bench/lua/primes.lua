-- yvbench's "primes" program: trial division, even numbers skipped, stopping at a divisor.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local sum = 0
  for i = 1, n do
    local p = i % 500 + 2
    if not (p % 2 == 0 and p > 2) then
      local prime = true
      local d = 3
      while d * d <= p do
        if p % d == 0 then
          prime = false
          break
        end
        d = d + 2
      end
      if prime then sum = (sum + p) % 1000003 end
    end
  end
  return sum
end)
