-- A man page out of pages of docs/, for pandoc's man writer: the first page's title "name: what it does" becomes
-- the NAME section, that page's sections become the man page's sections and its subsections their subsections;
-- every further page is one section of its own, headed by its title. Section headings are in capitals, as man
-- pages have them. Pictures are left out (a terminal cannot show them); links keep their text.

local function heading_text(header)
  return pandoc.utils.stringify(header.content)
end

-- "varnock-look: a picture of one shot" gives "a picture of one shot"; a title without the name and a colon
-- gives the first sentence of the paragraph after it.
local function description(name, title, next_block)
  local prefix = name .. ": "
  if title:sub(1, #prefix) == prefix then
    return title:sub(#prefix + 1)
  end
  if next_block and next_block.t == "Para" then
    local text = pandoc.utils.stringify(next_block.content)
    return (text:match("^(.-)%.%s") or text)
  end
  return title
end

local function section(level, text)
  if level == 1 then
    text = pandoc.text.upper(text)
  end
  return pandoc.Header(level, pandoc.Inlines(text))
end

-- Columns as wide as their text needs: a short column (names, defaults, byte numbers) whole, the rest of the line
-- shared by the long ones in the measure of their text, never narrower than their longest word (the pages' tables
-- give every column the same width). The man writer counts widths in 70ths of the line, and tbl puts three of
-- them between two columns.
local LINE, GAP, SHORT = 70, 3, 24

local function column_widths(tbl)
  local longest, word = {}, {}
  local function measure(rows)
    for _, row in ipairs(rows) do
      for column, cell in ipairs(row.cells) do
        local text = pandoc.utils.stringify(cell.contents)
        longest[column] = math.max(longest[column] or 0, #text)
        for each in text:gmatch("%S+") do
          word[column] = math.max(word[column] or 0, #each)
        end
      end
    end
  end
  measure(tbl.head.rows)
  for _, body in ipairs(tbl.bodies) do
    measure(body.body)
  end
  local left, pool = LINE - GAP * (#tbl.colspecs - 1), {}
  for column = 1, #tbl.colspecs do
    local width = longest[column] or 0
    if width <= SHORT then
      left = left - width - 1
    else
      pool[column] = math.min(width, 2 * LINE)
    end
  end
  -- Too little left for the long columns: the widest short one wraps too.
  while left < 30 do
    local widest
    for column = 1, #tbl.colspecs do
      if not pool[column] and (longest[column] or 0) > (word[column] or 0)
          and (not widest or longest[column] > longest[widest]) then
        widest = column
      end
    end
    if not widest then
      break
    end
    pool[widest], left = longest[widest], left + longest[widest] + 1
  end
  for column, alignment_and_width in ipairs(tbl.colspecs) do
    if not pool[column] then
      alignment_and_width[2] = ((longest[column] or 0) + 1) / LINE
    end
  end
  -- A long column whose share is below its longest word takes that word's width, out of the others' shares.
  repeat
    local measure = 0
    for _, width in pairs(pool) do
      measure = measure + width
    end
    local settled = true
    for column, width in pairs(pool) do
      local share = math.max(left, 0) * width / measure
      if share < word[column] + 1 then
        tbl.colspecs[column][2] = (word[column] + 1) / LINE
        left, pool[column], settled = left - word[column] - 1, nil, false
        break
      end
      tbl.colspecs[column][2] = share / LINE
    end
  until settled
  return tbl
end

function Pandoc(doc)
  local name = pandoc.utils.stringify(doc.meta.title or "")
  local blocks, see_also = pandoc.List(), pandoc.List()
  local into = blocks
  local titles = 0
  for index, block in ipairs(doc.blocks) do
    if block.t == "Header" then
      local level = block.level
      if level == 1 then
        titles = titles + 1
      elseif titles == 1 then
        level = level - 1
      else
        level = math.min(level, 2)
      end
      if level == 1 then
        -- SEE ALSO closes a man page, after the sections of the further pages.
        into = pandoc.text.upper(heading_text(block)) == "SEE ALSO" and see_also or blocks
      end
      if block.level == 1 and titles == 1 then
        into:insert(section(1, "NAME"))
        local what = description(name, heading_text(block), doc.blocks[index + 1])
        into:insert(pandoc.Para(pandoc.Inlines(name .. " - " .. what)))
      else
        into:insert(section(level, heading_text(block)))
      end
    else
      into:insert(block)
    end
  end
  blocks:extend(see_also)
  doc.blocks = blocks
  return doc:walk({
    Table = column_widths,
    Image = function()
      return {}
    end,
    Para = function(para)
      if #para.content == 0 or pandoc.utils.stringify(para.content):match("^%s*$") then
        return {}
      end
    end,
  })
end
