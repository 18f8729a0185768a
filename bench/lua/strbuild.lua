-- yvbench's "strbuild" program: a line of a dozen fields, its end cut, raised and searched.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local total = 0
  local parts = {}
  for i = 1, n do
    for k = 1, 12 do
      parts[k] = "ch" .. tostring((i + k) % 97) .. ","
    end
    local line = table.concat(parts)
    local part = string.upper(line:sub(-6))
    local pos = string.find(line, "ch5", 1, true) or 0
    total = (total + #line + part:byte(1) + pos) % 1000003
  end
  return total
end)
