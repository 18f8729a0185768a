-- The IF / ELSE IF chain of yvbench's "branches" program, in a WHILE loop.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local acc, flags, i = 0, 0, 0
  while i < n do
    i = i + 1
    local x = i % 97
    if x < 10 then
      acc = acc + 1
    elseif x < 30 then
      acc = acc + (x & 7)
    elseif x < 60 and (i & 1) ~= 0 then
      acc = acc + 3
    elseif x % 5 == 0 then
      flags = flags ~ x
    else
      flags = (flags + x) & 255
    end
    acc = (acc + flags) % 1000003
  end
  return acc
end)
