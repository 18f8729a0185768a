-- The string building of yvbench's "strings" program: append, measure, cut.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local total = 0
  local buf = ""
  for i = 1, n do
    buf = buf .. "ab" .. tostring(i % 10)
    if #buf >= 40 then
      local part = buf:sub(3, 7)
      total = total + #part + part:byte(2)
      buf = buf:sub(1, 10)
    end
  end
  return total
end)
