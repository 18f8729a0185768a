-- yvbench's "nested" program: calls three deep.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function f3(a, b, c)
  return (a * 3 + b * 5 + c) % 10007
end

local function f2(a, b)
  return f3(a, b, a + b) + f3(b, a, 1)
end

local function f1(a)
  return f2(a, 7) % 1000
end

common.run_sum(f1)
