-- The byte loop of yvbench's "bytes" program: a checksum over a reply's bytes.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local buf = "POWER=ON;INPUT=HDMI2;VOLUME=45;MUTE=OFF;LAMP=1234"
  local sum = 0
  for i = 1, n do
    local j = 1
    while j <= #buf do
      local b = buf:byte(j)
      if b == 59 then
        sum = (sum + i) % 65521
      else
        sum = (sum * 3 + b) % 65521
      end
      j = j + 1
    end
  end
  return sum
end)
