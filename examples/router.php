<?php
// Router for PHP's built-in web server, as scripts/serve.sh starts it with
// the web tree as document root: the viewer at "/", and the files of the web
// tree as the server would give them. Anything else, including a path that
// leads out of the tree, is not found.

$path = rawurldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH) ?? '');
if ($path === '/' || $path === '/viewer.php') {
    require __DIR__ . '/viewer.php';
    return true;
}
$root = realpath($_SERVER['DOCUMENT_ROOT']);
$file = realpath($_SERVER['DOCUMENT_ROOT'] . $path);
if ($root !== false && $file !== false && str_starts_with($file, $root . '/') && is_file($file)) {
    return false;
}
http_response_code(404);
header('Content-Type: text/plain');
echo "Not found\n";
return true;
