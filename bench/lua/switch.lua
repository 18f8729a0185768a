-- The dispatcher of yvbench's "switch" program: nine cases and a default, chosen by the data.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc = 1
  for i = 1, n do
    local command = (acc + i) % 10
    if command == 0 then
      acc = acc + i
    elseif command == 1 then
      acc = acc * 3
    elseif command == 2 then
      acc = acc + 7
    elseif command == 3 then
      acc = acc + (i & 255)
    elseif command == 4 then
      acc = acc // 2
    elseif command == 5 then
      acc = acc + i * 2
    elseif command == 6 then
      acc = acc | 1
    elseif command == 7 then
      acc = acc + 100
    elseif command == 8 then
      acc = acc << 1
    else
      acc = acc + 3
    end
    acc = acc % 1000003
  end
  return acc
end)
