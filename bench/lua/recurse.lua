-- The recursion of yvbench's "recurse" program: Fibonacci with its base case in a branch.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

common.run(function(n)
  local acc = 0
  for i = 1, n do
    acc = (acc + fib(i % 8 + 8)) % 1000003
  end
  return acc
end)
