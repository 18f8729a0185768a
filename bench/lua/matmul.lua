-- yvbench's "matmul" program: matrix product of two 8 x 8 arrays, three loops deep.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")

common.run(function(n)
  local a, b, c = {}, {}, {}
  for j = 1, 8 do
    a[j], b[j], c[j] = {}, {}, {}
    for k = 1, 8 do
      a[j][k] = (j * k) % 7 + 1
      b[j][k] = (j + k) % 5
      c[j][k] = 0
    end
  end
  local acc = 0
  for i = 1, n do
    for j = 1, 8 do
      for k = 1, 8 do
        local s = 0
        for r = 1, 8 do
          s = s + a[j][r] * b[r][k]
        end
        c[j][k] = (s + i) % 1000
      end
    end
    acc = (acc + c[i % 8 + 1][(i * 3) % 8 + 1]) % 1000003
  end
  return acc
end)
