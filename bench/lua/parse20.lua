-- yvbench's "parse20": the reply parser on replies of 20 bytes.
package.path = (arg[0]:match("^(.*[/\\])") or "./") .. "?.lua;" .. package.path
local common = require("common")
local parser = require("parser")

common.run(parser.body({
  "PWR=ON;IN=HDMI2;V=9;",
  "VOL=45;MUTE=0;IN=13;",
  "TEMP=38;FAN=2;ERR=0;",
  "LAMP=1234;SRC=DVI12;",
}))
