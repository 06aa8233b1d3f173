# run of the test basin
$set $base = /data/basin/   # inputs
$set $out = $base//output/
$set $grid = .asc

[output_interval]
24 output control # hours
[standard_grids]
slope  $base//slope$grid
Name = soil; file = $base//soil$grid; outname = $out//soil$grid;
   $set $late = 1
key = $late;
