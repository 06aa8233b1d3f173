[soil_table]
1
1 sand 25 35 1e-5 300
[landuse_table]
1
2 meadow { method = VariableDayCount; RootDist = 1; TReduWet = .9; HReduDry = 3; JulDays = 1,200; Albedo = .2 .3; rsc = 50 60; LAI = 1 2; Z0 = .1 .1; VCF = .5 .5; RootDepth = .1 .2; AltDep = 0 0; }
[irrigation]
0

