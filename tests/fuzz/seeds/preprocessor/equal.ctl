$set $a = /data
$set $b = /data
$set $c = 5
$set $d = 5
$set $e = /info
$set $f = /info
$a//$c;
