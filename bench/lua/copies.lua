-- yvbench's "copies" program: whole arrays and structures assigned.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local a, b = {}, {}
  for k = 1, 32 do a[k] = k * 3 end
  local presets = {}
  for k = 1, 4 do presets[k] = {level = k * 10, input = k, name = "PRESET"} end
  local acc = 0
  for i = 1, n do
    a[i % 32 + 1] = i
    b = table.move(a, 1, 32, 1, {})
    local p = presets[i % 4 + 1]
    local cur = {level = p.level, input = p.input, name = p.name}
    acc = (acc + b[(i * 7) % 32 + 1] + cur.level + cur.input + #cur.name) % 1000003
  end
  return acc
end)
