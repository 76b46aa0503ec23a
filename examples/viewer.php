<?php
// A small viewer of the report pages that scanreport writes, for trying
// them out with scripts/serve.sh: one day's summary, quarantine table and
// detail table, and the latest span's summary with its picture of the days
// and its detail table, in one page.
// It is an example, not part of the installed program.
//
// The day comes from ?day=yyyymmdd and must be eight digits; it only ever
// picks a directory name, so no path is taken from the request.

const WEB_ROOT = '/opt/Vantorelle/var/www/htdocs/norvi';

function is_day_name(string $text): bool
{
    return preg_match('/^[0-9]{8}\z/', $text) === 1;
}

// The days that have a directory under traffic/, oldest first.
function report_days(): array
{
    $days = [];
    foreach (glob(WEB_ROOT . '/traffic/*', GLOB_ONLYDIR) ?: [] as $dir) {
        if (is_day_name(basename($dir))) {
            $days[] = basename($dir);
        }
    }
    sort($days);
    return $days;
}

function shown_day(string $day): string
{
    return substr($day, 6, 2) . '-' . substr($day, 4, 2) . '-' . substr($day, 0, 4);
}

// An HTML fragment as the program wrote it.
function show_fragment(string $path): void
{
    if (is_file($path)) {
        readfile($path);
    } else {
        echo '<p class="missing">Not written yet: ', htmlspecialchars(basename($path)), "</p>\n";
    }
}

// A PHP page of the program, run as the web server would run it; it pulls
// in its report.txt files itself.
function show_page(string $path): void
{
    if (is_file($path)) {
        include $path;
    } else {
        echo '<p class="missing">Not written yet: ', htmlspecialchars(basename($path)), "</p>\n";
    }
}

$days = report_days();
$asked = $_GET['day'] ?? null;
$day = null;
$problem = null;
if ($asked === null) {
    $day = $days === [] ? null : end($days);
} elseif (is_string($asked) && is_day_name($asked)) {
    $day = $asked;
} else {
    $problem = 'The day must be given as yyyymmdd.';
    http_response_code(400);
}
?>
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Scan reports<?= $day === null ? '' : ' of ' . shown_day($day) ?></title>
<style>
body { font-family: sans-serif; font-size: 14px; margin: 1em 2em; color: #222; }
h1 { font-size: 1.4em; }
h2 { font-size: 1.1em; margin-top: 2em; border-bottom: 1px solid #AACCDD; }
nav a { margin-right: 0.8em; }
nav a.current { font-weight: bold; }
.tabledata { border-collapse: collapse; margin: 0.5em auto; }
.tabledata td, .tabledata th { border: 1px solid #8899AA; padding: 3px 6px; text-align: left; }
.tabledata th { background: #AACCDD; }
.tabledata td[title] { cursor: help; }
.missing, .problem { color: #944; font-style: italic; }
.span-summary { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 1em; }
.span-summary > div { flex: 1 1 30em; }
.span-summary figure { flex: 0 1 900px; margin: 0.5em 0; }
.span-summary img { max-width: 100%; height: auto; }
</style>
</head>
<body>
<h1>Scan reports</h1>
<nav>Days:
<?php foreach ($days as $each): ?>
<a href="?day=<?= $each ?>"<?= $each === $day ? ' class="current"' : '' ?>><?= shown_day($each) ?></a>
<?php endforeach ?>
<a href="#span">latest span</a>
</nav>
<?php if ($problem !== null): ?>
<p class="problem"><?= htmlspecialchars($problem) ?></p>
<?php elseif ($day === null): ?>
<p class="missing">No day has a report yet.</p>
<?php else: ?>
<?php $dir = WEB_ROOT . '/traffic/' . $day; ?>
<h2>Summary of <?= shown_day($day) ?></h2>
<?php show_fragment($dir . '/summary.htm'); ?>
<h2>Quarantine of <?= shown_day($day) ?></h2>
<?php show_fragment($dir . '/quarantine.htm'); ?>
<h2>Detail of <?= shown_day($day) ?></h2>
<?php show_page($dir . '/report.php'); ?>
<?php endif ?>
<h2 id="span">Latest span</h2>
<div class="span-summary">
<div><?php show_fragment(WEB_ROOT . '/range/summary.htm'); ?></div>
<?php if (is_file(WEB_ROOT . '/range/trend.svg')): ?>
<figure><img id="trend" src="/range/trend.svg" width="900" height="360" alt="Files scanned per day of the span, by outcome"></figure>
<?php endif ?>
</div>
<?php show_page(WEB_ROOT . '/range/report.php'); ?>
<script>
// Each table's "selall" box sets every row box of that table; a row box
// that changes sets its table's "selall" to whether all are ticked.
function rowBoxes(table) {
  return table.querySelectorAll("input[type=checkbox][id^='chk_sel_']");
}
document.addEventListener('change', function (event) {
  var box = event.target;
  var table = box.closest && box.closest('table');
  if (!table) return;
  if (box.id === 'selall') {
    rowBoxes(table).forEach(function (row) { row.checked = box.checked; });
  } else if (box.id.indexOf('chk_sel_') === 0) {
    var all = table.querySelector("input[id='selall']");
    if (all) all.checked = Array.prototype.every.call(rowBoxes(table), function (row) { return row.checked; });
  }
});
</script>
</body>
</html>
