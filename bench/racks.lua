-- wrk script: searches for the racks of a rack file, one after another, each
-- thread starting at its own place in the list so that the threads together
-- spread evenly over it. The file comes as the script's argument:
--
--   wrk -s bench/racks.lua http://127.0.0.1:8080 -- bench/racks.txt

local threads = 0

function setup(thread)
  thread:set("first", threads)
  threads = threads + 1
end

function init(args)
  local path = args[1] or "bench/racks.txt"
  requests = {}
  for line in io.lines(path) do
    if #line > 0 then
      requests[#requests + 1] = wrk.format("GET", "/?letters=" .. line)
    end
  end
  assert(#requests > 0, "no racks in " .. path)
  -- Formatting every request up front keeps the Lua side out of the figures.
  next_request = (first or 0) * 389 % #requests
end

function request()
  next_request = next_request % #requests + 1
  return requests[next_request]
end
