-- wrk script: POST the sale named after "--", each request under a number of its own, so that
-- every one is a new note for the authority.
local next_base = 1
function setup(thread)
  thread:set("base", next_base)
  next_base = next_base + 10000000
end

function init(args)
  local file = assert(io.open(args[1], "rb"))
  template = file:read("*a")
  file:close()
  count = 0
end

function request()
  count = count + 1
  local body = template:gsub('"nroNfce": %d+', '"nroNfce": ' .. (base + count))
  return wrk.format("POST", nil, {["Content-Type"] = "application/json"}, body)
end
