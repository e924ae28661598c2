-- wrk script: cycles over the segment URLs PREFIX media_0.ts .. media_{COUNT-1}.ts
-- (with SUFFIX, e.g. a session query), each connection from a random start.
--   wrk ... -s bench/lib/cycle.lua BASE -- PREFIX COUNT [SUFFIX]
local paths = {}
local n = 0
init = function(args)
  for i = 0, tonumber(args[2]) - 1 do
    paths[#paths + 1] = args[1] .. "media_" .. i .. ".ts" .. (args[3] or "")
  end
  n = math.random(#paths)
end
request = function()
  n = n % #paths + 1
  return wrk.format("GET", paths[n])
end
