"""The README and docs/*.md as a whole: every link between them leads to a page and a heading
that exist, and measured times live in docs/performance.md alone."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"\]\(([^)\s]+)\)")
# A time, a rate or a ratio as a bench prints it: "5.40 ms", "0.3 µs", "2.5 ns", "0.106 s",
# "700 MB/s", "1,917,447 bars/s", "1.36×".
FIGURE = re.compile(r"\d(?:\.\d+)?\s?(?:ms|µs|us|ns)\b|\d\.\d+ s\b|\d\s?[KMG]B/s\b|\d\s(?:bars|candles|rows)/s\b"
                    r"|\d(?:\.\d+)?×")
# The page whose figures are the measurements themselves.
FIGURE_PAGES = {"performance.md"}


def prose(path):
    """The page's lines outside fenced blocks, with their numbers (code may hold any text)."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield number, line


def anchors(path):
    """The anchors of a page's headings, as the page's renderer makes them (a repeated one gets -1, -2...)."""
    seen, found = {}, set()
    for _, line in prose(path):
        m = re.match(r"^#{1,6} (.+)$", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
    return found


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.name)
def test_links_lead_to_a_page_and_heading(page):
    broken = []
    for number, line in prose(page):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address
            where, _, fragment = target.partition("#")
            path = (page.parent / where).resolve() if where else page
            if not path.exists():
                broken.append(f"{page.name}:{number}: {target}: no such file")
            elif fragment and path.suffix == ".md" and fragment not in anchors(path):
                broken.append(f"{page.name}:{number}: {target}: {path.name} has no such heading")
    assert not broken, "\n".join(broken)


@pytest.mark.parametrize("page", [p for p in PAGES if p.name not in FIGURE_PAGES], ids=lambda p: p.name)
def test_measured_times_live_in_the_performance_page(page):
    found = [f"{page.name}:{n}: {line.strip()}" for n, line in prose(page) if FIGURE.search(line)]
    assert not found, "figures belong in docs/performance.md:\n" + "\n".join(found)
