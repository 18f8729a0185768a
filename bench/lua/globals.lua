-- yvbench's "globals" program: a mainline's shape, sixteen variables of their own name. The body
-- is written out from a loop, as yvbench writes the program, and compiled once: what runs is
-- the same as the sixteen locals and eight branches spelled out by hand.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local count = 8
local lines = {}
local function add(line) lines[#lines + 1] = line end

add("local n = ...")
for k = 1, count do
  add(string.format("local vol%d, mute%d = %d, 0", k, k, k * 10))
end
add("local total = 0")
add("for i = 1, n do")
add("  local k = i % 8")
local sum = {}
for k = 1, count do
  add(string.format("  %s k == %d then", k == 1 and "if" or "elseif", k - 1))
  add(string.format("    vol%d = (vol%d + %d) %% 256", k, k, k + 2))
  add(string.format("    if vol%d > 200 then mute%d = mute%d == 0 and 1 or 0 end", k, k, k))
  sum[k] = string.format("vol%d * (1 - mute%d)", k, k)
end
add("  end")
add("  total = (total + " .. table.concat(sum, " + ") .. ") % 1000003")
add("end")
add("return total")

common.run(assert(load(table.concat(lines, "\n"), "globals body")))
