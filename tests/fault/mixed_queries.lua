-- wrk script: a mix of what a browser asks for, with each thread starting at
-- a different place in the list, and a count of every answer that is not 200.
--
--   wrk -t2 -c64 -d15s -s tests/fault/mixed_queries.lua http://127.0.0.1:8080

local paths = {
  "/?letters=triangle",
  "/?letters=quizzical&min=4",
  "/?letters=aeiou&min=2",
  "/?letters=a",
  "/?letters=triangle&min=13",
  "/?letters=%3Cb%3Ebold%3C%2Fb%3E",
  "/?letters=zzzzqqqq",
  "/?min=5",
  "/",
  "/favicon.ico",
  "/static/styles.css",
  "/?letters=%C3%B1and%C3%BA&min=3",
}

local threads = {}
local nextId = 0

function setup(thread)
  thread:set("id", nextId)
  nextId = nextId + 1
  table.insert(threads, thread)
end

function init(args)
  at = id % #paths
  responses = 0
  others = 0
end

function request()
  at = at % #paths + 1
  return wrk.format("GET", paths[at])
end

function response(status, headers, body)
  responses = responses + 1
  if status ~= 200 then
    others = others + 1
  end
end

function done(summary, latency, requests)
  local total, bad = 0, 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("responses")
    bad = bad + thread:get("others")
  end
  io.write(string.format("answers: %d, not 200: %d\n", total, bad))
end
