[multilayer_landuse]
2 stacks
11 forest { Landuse_Layers = 3, 7; k_extinct = 0.5; LAI_scale = 8; }
12 orchard {
  Landuse_Layers = 3 -9999;
}
[landuse_table]
3 land uses
1 grass 0.2 80 81 70 60 50 40 40 40 50 60 70 85 1 100 250 366 1 3 3 1 0.02 0.05 0.05 0.02 0.5 0.9 0.9 0.5 0.2 0.4 0.4 0.2 1.5 4.5
3 beech { method = DynamicPhenology_4; RootDist = 1; TReduWet = .95; HReduDry = 3.45;
 JulDays = 60 -1 30 300; F* = 250; DP1_t1_dorm = 32; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;
 DP4_t0_dorm = 250; DP4_t1_dorm = 1; DP4_T0 = 7; DP4_T1 = 3; DP4_Par_a = 300; DP4_Par_b = -20; DP4_T_xylstop = 9;
 DP4_t_xs1 = 200; DP4_SPSLF = 3; Albedo = .2 .2 .2 .2; rsc = 80 60 50 80; LAI = 1 2 4 1; Z0 = .1 .1 .1 .1;
 VCF = .5 .7 .9 .5; RootDepth = .2 .3 .4 .2; AltDep = .025 .025 -.025 -.025; SoilTillage = 100;
 SR_cultivation = other; n-factor = .9 .8 .7 .6; useInternalParameters = 10100000; }
7 maize { method = DynamicPhenology_3; RootDist = 1; TReduWet = .95; HReduDry = 3.45; JulDays = 1 120 250 366;
 DP1_t1_dorm = 32; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160; ForcingThreshold = -1 100 -1 -1;
 Albedo = .2 .2 .2 .2; rsc = 80 60 50 80; LAI = 1 2 4 1; Z0 = .1 .1 .1 .1; VCF = .5 .7 .9 .5;
 RootDepth = .2 .3 .4 .2; AltDep = 0 0 0 0; }
[soil_table]
2 soil types
1 loam { method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6; theta_sat = .45 .4; theta_res = .05 .04;
 alpha = 2 1.5; Par_n = 1.5 1.3; thickness = .1 .2; k_recession = .8; GrainSizeDist = .4 .4 .2 0 0 0 0;
 KMinFrozenSoil = 1e-9; ThicknessScaling = 1.5; }
2 silt 25 35 1e-5 300 1 0.45 0.05 2.0 1.5 5 0.3 1000 0.5
[irrigation]
1
[irrigation_table]
3
3 maize 1 1 20 3.45 2 5 1 10 6 1 12.5
7 rice 2 2 20 3.45 starting from 05 01 with 20 mm to 05 22 with 10 mm every 7 day; starting from 08 29 with 10 mm to 09 03 with 10 mm every 7 days
8 wheat 2 2 0 0 starting from 12 20 with 5 mm 3 times every 10 days

