-- yvbench's "getchar" program: a buffer taken apart a byte at a time.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local src = "STATUS:POWER=ON;INPUT=HDMI1;VOLUME=42;MUTE=OFF"

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local buf = src
    while #buf > 0 do
      local byte = buf:byte(1)
      buf = buf:sub(2)
      acc = (acc + byte * (i % 100)) % 1000003
    end
  end
  return acc
end)
