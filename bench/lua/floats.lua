-- yvbench's "floats" program: smoothing with floating-point numbers.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local avg, total = 0.0, 0
  for i = 1, n do
    local sample = (i % 200) / 4.0
    avg = avg * 0.875 + sample * 0.125
    if avg > 20.5 then
      total = (total + 3) % 1000003
    else
      total = (total + 1) % 1000003
    end
  end
  return (total + math.floor(avg * 1000)) % 1000003
end)
