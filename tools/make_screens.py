#!/usr/bin/env python3
"""Makes the sample door directory's screens: KORVA.OPG (ANSI opening), KORVA.OP (plain
opening), TRAINING.RM, TESTING.RM, SPECIAL.RM (room introductions) and KORVA.HLP (help).

The screens are CP437 text with ANSI colour sequences for an 80x25 terminal. The door shows
a file from row 2 (it starts with a line end) and asks for Enter below it, so every
full-screen picture is 21 lines that end with CR LF: rows 2 to 22, the prompt on row 23.
No line reaches column 80, where ANSI.SYS would wrap at once.

Run from the source tree:  python3 tools/make_screens.py bbs
"""
import re
import sys
from pathlib import Path

PICTURE_LINES = 21
MAX_COLUMNS = 79

MARK = re.compile(r"\{([0-9;]*)\}")


def render(lines):
    """Lines with {sgr} marks -> CP437 bytes with CR LF line ends; checks the sizes."""
    out = []
    for n, line in enumerate(lines, 1):
        visible = MARK.sub("", line)
        if len(visible) > MAX_COLUMNS:
            raise SystemExit(f"line {n} is {len(visible)} columns: {visible!r}")
        out.append(MARK.sub(lambda m: "\x1b[" + m.group(1) + "m", line) + "\r\n")
    return "".join(out).encode("cp437")


def picture(lines):
    """A full-screen picture; it places itself at row 2 (where the door's line end leaves
    it on an ANSI.SYS screen), so terminals that do not home the cursor on a clear show it
    in the same place."""
    if len(lines) != PICTURE_LINES:
        raise SystemExit(f"a picture is {PICTURE_LINES} lines, this one {len(lines)}")
    return b"\x1b[2;1H" + render(lines)


def pad(text, width):
    visible = len(MARK.sub("", text))
    return text + " " * (width - visible)


def center(text, width=MAX_COLUMNS):
    visible = len(MARK.sub("", text))
    left = (width - visible) // 2
    return " " * left + text


# ---------------------------------------------------------------- big letters
FONT = {
    "Z": ["#######", "    ## ", "  ##   ", "##     ", "#######"],
    "E": ["#######", "##     ", "#####  ", "##     ", "#######"],
    "N": ["##   ##", "###  ##", "## # ##", "##  ###", "##   ##"],
    "T": ["#######", "  ###  ", "  ###  ", "  ###  ", "  ###  "],
    "H": ["##   ##", "##   ##", "#######", "##   ##", "##   ##"],
    "O": [" ##### ", "##   ##", "##   ##", "##   ##", " ##### "],
    "R": ["###### ", "##   ##", "###### ", "##  ## ", "##   ##"],
    "I": ["####", " ## ", " ## ", " ## ", "####"],
    "A": ["  ###  ", " ## ## ", "##   ##", "#######", "##   ##"],
    " ": ["  ", "  ", "  ", "  ", "  "],
}
# Row colours of the title: white hot at the top, cooling through cyan to blue.
TITLE_ROWS = ["1;37", "1;36", "0;36", "1;34", "0;34"]


def big_word(word, left):
    rows = []
    for r in range(5):
        cells = " ".join(FONT[ch][r] for ch in word)
        cells = cells.replace("#", "█")
        # a shade on the right edge of every stroke gives the letters depth
        shaded = re.sub(r"█(?= |$)", "▓", cells)
        rows.append(" " * left + "{" + TITLE_ROWS[r] + ";40}" + shaded + "{0}")
    return rows


def stars(pattern):
    """A row of stars: '.' dim, '+' bright, '*' white twinkle."""
    colours = {".": "{0;34}·", "+": "{0;36}∙", "*": "{1;37}*", "o": "{1;33}°", " ": " "}
    return "".join(colours[c] for c in pattern) + "{0}"


def shade_bar(width, colour):
    third = width // 3
    return ("{" + colour + "}" + "░" * third + "▒" * third + "▓" * (width - 2 * third) +
            "{0}")


# ---------------------------------------------------------------- KORVA.OPG
def opening_ansi():
    word = "ZENTHORIA"
    width = sum(len(FONT[c][0]) for c in word) + len(word) - 1
    left = (MAX_COLUMNS - width) // 2
    box_w = 60
    box_l = (MAX_COLUMNS - box_w - 2) // 2

    def box_line(text, colour="0;37"):
        return (" " * box_l + "{1;34;40}║{" + colour + ";44}" + pad(" " + text, box_w) +
                "{1;34;40}║{0}")

    lines = [
        stars(" .    +  *      .      +        *     .            *     .     +   .    "),
        " " * left + "{0;34}" + "▄" * width + "{0}",
        *big_word(word, left),
        " " * left + "{1;30}" + "▀" * width + "{0}",
        center("{1;33}═══════╡ {1;37}THE AEROLANCE ACADEMY TRIVIA DOOR{1;33} ╞═══════{0}"),
        stars("      +          .                 .                  +          .       "),
        " " * box_l + "{1;34;40}╔" + "═" * box_w + "╗{0}",
        box_line("{1;37}Cadet!{0;37;44}  The Commandant of the Aerolance Academy has"),
        box_line("called you to Quellmarch.  Practise in the {1;33}Academy class{0;37;44},"),
        box_line("then face the {1;33}Varenhold test{0;37;44}: three questions on"),
        box_line("Zenthoria, three tries each, and one test a day."),
        box_line("{1;36}3000{0;37;44} points for a first-try answer.  Rise Unbroken!"),
        " " * box_l + "{1;34;40}╚" + "═" * box_w + "╝{0}",
        stars("  .        *            +          .          *           .         +    "),
        center("{0;36}KORVA {1;37}v2.1{0;36}  ·  a door for BBS callers  ·  "
               "sysop tools included{0}"),
        # a bar that runs light, dark, light
        center(shade_bar(24, "0;34") + "{1;34}████{0;34}" + "▓" * 8 + "▒" * 8 + "░" * 8 +
               "{0}"),
        "",
    ]
    return picture(lines)


# ---------------------------------------------------------------- KORVA.OP
def opening_plain():
    lines = [
        "",
        "   ZZZZZZ EEEEEE N    N TTTTTT H    H  OOOO  RRRRR  IIII   AAAA",
        "      ZZ  E      NN   N   TT   H    H O    O R    R  II   A    A",
        "    ZZ    EEEE   N NN N   TT   HHHHHH O    O RRRRR   II   AAAAAA",
        "  ZZ      E      N   NN   TT   H    H O    O R   R   II   A    A",
        "  ZZZZZZ EEEEEE N    N   TT   H    H  OOOO  R    R IIII  A    A",
        "",
        "          ====[ THE AEROLANCE ACADEMY TRIVIA DOOR ]====",
        "",
        "   Cadet!  The Commandant of the Aerolance Academy has called you to",
        "   Quellmarch.  Practise in the Academy class, then face the Varenhold",
        "   test: three questions on Zenthoria, three tries each, one test a day.",
        "   A first-try answer is worth 3000 points.  Rise Unbroken!",
        "",
        "   This door draws its screens with ANSI colour.  Your terminal said it",
        "   has none: if it does show ANSI, answer C on the next screen.",
        "",
        "                    KORVA v2.1 - a door for BBS callers",
        "",
    ]
    return render(lines)


# ---------------------------------------------------------------- room frames
def room(title, title_colour, art, body, footer):
    """A framed room introduction: title band, a picture on the left, text on the right."""
    inner = 75
    lines = []
    band = f" {title} "
    side = (inner - len(band)) // 2
    lines.append(" {" + title_colour + "}╔" + "═" * side + "╡{1;37}" + band + "{" +
                 title_colour + "}╞" + "═" * (inner - side - len(band) - 2) + "╗{0}")
    rows = max(len(art), len(body))
    art = art + [""] * (rows - len(art))
    body = body + [""] * (rows - len(body))
    for a, b in zip(art, body):
        cell = pad(a, 26) + pad(b, inner - 26)
        lines.append(" {" + title_colour + "}║{0}" + cell + "{" + title_colour + "}║{0}")
    lines.append(" {" + title_colour + "}╚" + "═" * inner + "╝{0}")
    lines += footer
    while len(lines) < PICTURE_LINES:
        lines.append("")
    return picture(lines)


LANCE = [
    "",
    "{1;36}          ▄",
    "{1;36}         ▐█▌",
    "{0;36}        ▐███▌",
    "{1;34}     ▄▄▄▐█{1;37}▓{1;34}█▌▄▄▄",
    "{1;34}   ▄████████████▄",
    "{0;34}  ▀▀▀▀▀▐█████▌▀▀▀▀▀",
    "{0;34}        ▐███▌",
    "{1;31}        ▐▓▒▓▌",
    "{1;33}         ▒░▒",
    "{0;33}          ░",
    "",
    "{1;30}   A E R O L A N C E",
]

CITADEL = [
    "",
    "{1;37}       ▄     ▄     ▄",
    "{1;37}      ▐█▌   ▐█▌   ▐█▌",
    "{0;37}      ▐█▌▄▄▄▐█▌▄▄▄▐█▌",
    "{0;37}      ▐█████████████▌",
    "{1;30}      ▐██▀▀███▀▀▀██▌",
    "{1;30}      ▐██  ▐█▌  ▀██▌",
    "{1;30}      ▐██  ▐█▌   ██▌",
    "{0;32}   ▄▄▄▐██▄▄▐█▌▄▄▄██▌▄▄▄",
    "{0;32}  ░▒▓███████████████▓▒░",
    "",
    "{1;30}    V A R E N H O L D",
]

SCROLL = [
    "",
    "{0;33}    ▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄",
    "{0;33}   █{1;33;43} A · R · E · ? {0;33;40}█",
    "{0;33}   █{1;33;43}  ░░ ░░ ░░ ░░  {0;33;40}█",
    "{0;33}   █{1;31;43} 200 each, up  {0;33;40}█",
    "{0;33}   █{1;31;43}  to FIVE (5)  {0;33;40}█",
    "{0;33}   █{1;33;43} * * * * * * * {0;33;40}█",
    "{0;33}    ▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀",
    "",
    "{1;35}      °  Quellmarch  °",
    "",
    "{1;30}  S P E C I A L   E D",
]


def training_room():
    body = [
        "",
        "{1;33}The Academy Training Facility",
        "{0;33}─────────────────────────────",
        "{0;37}Flight Instructor {1;37}Maelis Dunkard{0;37} waves you",
        "{0;37}into the simulator bay beneath the Spire.",
        "",
        "{0;37}Here a cadet may practise without shame:",
        "{1;36}  ∙ {0;37}one question on Zenthoria,",
        "{1;36}  ∙ {0;37}three tries to answer it,",
        "{1;36}  ∙ {0;37}the worth of each try is shown,",
        "{1;36}  ∙ {1;37}no points{0;37} are kept.",
        "",
        "{0;37}Miss three times and she tells you the",
        "{0;37}answer.  One practice a visit.",
    ]
    footer = ["", center("{0;36}\"Fly it twice in here, and once out there.\"{0}")]
    return room("ACADEMY CLASS", "1;34", LANCE, body, footer)


def testing_room():
    body = [
        "",
        "{1;33}The Varenhold Test",
        "{0;33}──────────────────",
        "{0;37}The Commandant waits in the old citadel",
        "{0;37}of {1;37}Varenhold{0;37}.  The test is three questions:",
        "",
        "{1;37}   first try   {1;32}3000{0;37} points",
        "{1;37}   second try  {1;32}2000{0;37} points",
        "{1;37}   third try   {1;32}1000{0;37} points",
        "",
        "{0;37}Miss a question three times and the test",
        "{1;31}ends at once{0;37}.  Your points go straight on",
        "{0;37}the Briefing Room bulletin.",
        "{0;37}One test a day, here or in Special Ed.",
    ]
    footer = ["", center("{0;36}\"Rise Unbroken, cadet.\"  {1;30}- Commandant Aldric Korvane{0}")]
    return room("VARENHOLD", "1;31", CITADEL, body, footer)


def special_room():
    body = [
        "",
        "{1;33}The Special Education Class",
        "{0;33}───────────────────────────",
        "{0;37}Archivist {1;37}Ossery{0;37} keeps the lesson scrolls of",
        "{0;37}Quellmarch.  Before each answer is shown",
        "{0;37}you may buy {1;37}1 to 5 letters{0;37} at {1;33}200{0;37} each:",
        "{0;37}every place the letter stands is revealed.",
        "",
        "{1;37}   first try   {1;32}3000{0;37} less the letters",
        "{1;37}   each miss   {1;31}-1000{0;37} (never below 1000)",
        "",
        "{0;37}Three questions make the test; a question",
        "{0;37}missed three times ends it.  One test a day.",
    ]
    footer = ["", center("{0;35}\"A letter bought is a lesson learned.\"{0}")]
    return room("SPECIAL EDUCATION", "1;35", SCROLL, body, footer)


# ---------------------------------------------------------------- KORVA.HLP
def help_text():
    y, w, c, g = "{1;33}", "{1;37}", "{1;36}", "{0;37}"
    lines = [
        f"{y}  KORVA - THE ZENTHORIA TRIVIA DOOR OF THE AEROLANCE ACADEMY{g}",
        f"{c}  ───────────────────────────────────────────────────────────{g}",
        "",
        f"{w}  A{g}  Academy Training Facility: one practice question, no points.",
        f"{w}  K{g}  The Varenhold test: three questions, points for your total.",
        f"{g}     (after S and Y, K opens the Special Education test instead)",
        f"{w}  B{g}  Briefing Room: the ten best cadets of this board.",
        f"{w}  S{g}  Choose the Special Education class for K (Y or N).",
        f"{w}  H{g}  This help.",
        f"{w}  Q{g}  Back to the BBS.",
        "",
        f"{y}  Answers{g}",
        "  The answer is hidden: letters show as *, numbers as #, and",
        "  - ? . @ ! $ ^ % & ( ) ' as themselves.  Type the whole answer;",
        "  case does not matter.  You have three tries: 3000, 2000, 1000.",
        "",
        f"{y}  The test{g}",
        "  Three questions a day, in the Testing room or the Special Ed class.",
        "  A question missed three times ends the test.  In Special Ed you",
        "  buy 1 to 5 letters (200 points each) before the answer is shown.",
        "",
        f"{y}  Typing ahead{g}",
        "  Several commands fit on one line: 'B H' shows the bulletin, then",
        "  this help.  Add NS to a file command for no More prompts: 'H NS'.",
        "  Ctrl-K stops a long screen.",
        "",
        f"{c}  Wings high, cadet!{g}",
    ]
    return render(lines)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "bbs")
    files = {
        "KORVA.OPG": opening_ansi(),
        "KORVA.OP": opening_plain(),
        "TRAINING.RM": training_room(),
        "TESTING.RM": testing_room(),
        "SPECIAL.RM": special_room(),
        "KORVA.HLP": help_text(),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
