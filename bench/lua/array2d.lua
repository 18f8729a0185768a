-- The two-dimensional array of yvbench's "array2d" program: fill a 16 x 24 grid, then sum it.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

local ROWS, COLUMNS = 16, 24

common.run(function(n)
  local grid = {}
  for r = 1, ROWS do grid[r] = {} end
  local total = 0
  for i = 1, n do
    for r = 1, ROWS do
      local row = grid[r]
      for c = 1, COLUMNS do
        row[c] = (r * 31 + c * 17 + i) % 1000
      end
    end
    for r = 1, ROWS do
      local row = grid[r]
      for c = 1, COLUMNS do
        total = (total + row[c] * r) % 1000003
      end
    end
  end
  return total
end)
