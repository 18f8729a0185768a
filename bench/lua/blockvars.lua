-- The block variables of yvbench's "blockvars" program: locals declared in blocks nested in a
-- loop, and a recursion whose every call has its own (STACK_VAR in the program).
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function mix(seed)
  local acc = seed
  for i = 1, 8 do
    local t = acc * 7 + i
    local k = t % 13
    if k > 6 then
      local u = t % 101 + k
      acc = (acc + u) % 100003
    else
      acc = (acc + t) % 100003
    end
  end
  return acc
end

local function depth(n, seed)
  if n > 0 then
    local here = (seed * 5 + n) % 9973
    return depth(n - 1, here) + here % 7
  end
  return seed
end

common.run(function(n)
  local acc = 0
  for i = 1, n do
    acc = (mix(acc + i) + depth(4, i)) % 1000003
  end
  return acc
end)
