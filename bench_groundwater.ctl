[groundwater_flow]
1
60
2 method
1 maxiter
1e-10
1 alpha
0 sor
0
2 layers
0 0
cp.txt
0
h1
0
x1
0
y1
0
b1
0
h2
0
x2
0
y2
0
b2
0
