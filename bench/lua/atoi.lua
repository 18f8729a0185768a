-- yvbench's "atoi" program: numbers turned into text and back.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 0
  for i = 1, n do
    local s = tostring((i * 37 + acc) % 100000)
    acc = (acc + tonumber(s) % 1000 + #s) % 1000003
  end
  return acc
end)
