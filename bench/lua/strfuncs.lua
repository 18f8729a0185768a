-- yvbench's "strfuncs" program: replies matched, lowered, split, a number read and written.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local replies = {"VOL=12.5;IN=HDMI", "MUT=1;IN=DVI", "VOL=40.25;IN=SDI", "PWR=ON;IN=HDMI"}

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local r = replies[i % 4 + 1]
    if r:sub(1, 4) == "VOL=" then
      r = r:sub(5)
      local t = string.format("%.6f", tonumber(r:match("^%d+%.?%d*")) * 2)
      acc = acc + #t + t:byte(1)
    else
      r = r:lower()
      acc = acc + r:byte(1) + #r
    end
    acc = acc % 1000003
  end
  return acc
end)
