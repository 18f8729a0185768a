-- yvbench's "localarr" program: a function whose every call fills and reads an array of its own.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local function fill(seed)
  local buf = {}
  local s = 0
  for j = 1, 16 do
    buf[j] = (seed + j * 3) % 1000
  end
  for j = 16, 1, -1 do
    s = s + buf[j] * j
  end
  return s
end

common.run_sum(fill)
